// The hotline protocol.

// The posting operation.

#pragma once
// Writes a file anew beside the old one and puts it in the old one's place by rename, so
// a reader sees the old or the new file and never half of one, and a failure part-way
// leaves the old file as it was and no temporary file behind. A target that is a
// symbolic link is written through: the file it points to is replaced, the link stays.
//
// The temporary file is named "." + the target's name + ".new-" + six characters, so the
// leftovers of a writer that crashed can be recognised and removed.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace platform {

class AtomicFileWriter
{
public:
    enum class Error {
        None,
        TargetNotWritable, // the file exists and this user cannot open it for writing
        CreateRefused,     // the folder takes no new file from this user (no permission)
        CannotCreate,      // no temporary file for any other reason (missing, full, gone)
        WriteFailed,       // writing, flushing or renaming failed
        ReplaceRefused,    // another process kept the target open for the whole replace time
    };

    // How long the final rename is retried while another client of a network share has
    // the target open (the share refuses to replace it meanwhile).
    static constexpr std::chrono::milliseconds DefaultReplaceTimeout{2000};

    // `realPath` is a path on this file system (see resolvePath).
    explicit AtomicFileWriter(QString realPath,
                              std::chrono::milliseconds replaceTimeout = DefaultReplaceTimeout);
    ~AtomicFileWriter(); // discards the temporary file unless committed
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    [[nodiscard]] bool open();
    [[nodiscard]] bool write(const char *data, qsizetype size);
    [[nodiscard]] bool write(const QByteArray &bytes)
    {
        return write(bytes.constData(), bytes.size());
    }
    // Flushes to disk, renames over the target and flushes the folder.
    [[nodiscard]] bool commit();
    void discard();

    Error error() const { return m_error; }

    // Removes the temporary files that writers of `realPath` left behind, when they are
    // older than `age`: a younger one may belong to a writer still at work.
    static void removeLeftovers(const QString &realPath, std::chrono::milliseconds age);

private:
    struct Native; // the operating system's side: the temporary file and what it takes over

    [[nodiscard]] bool flushBuffer();
    // Records the error and discards; `step` and the system's reason go to the log.
    [[nodiscard]] bool fail(Error error, const char *step);

    QString m_targetPath;
    std::chrono::milliseconds m_replaceTimeout;
    std::unique_ptr<Native> m_native;
    Error m_error = Error::None;
};

} // namespace platform

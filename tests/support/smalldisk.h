#pragma once

// A small disk of a test's own (a tmpfs mounted on a folder), to fill up to
// its last byte and empty again: the real "no space left" of a full disk.
// Mounting needs the right to mount; ready() says whether it was given.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

namespace qbptest {

class SmallDisk
{
public:
    explicit SmallDisk(const QString &folder, const char *size = "48m") : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                            (QByteArray("size=") + size + ",mode=0700").constData())
                    == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ready() const { return m_mounted; }
    const QString &folder() const { return m_folder; }

    // Takes every byte left; false when the filler could not be made.
    bool fill()
    {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {}
        // The last bytes a whole block did not fit in.
        while (filler.write("x", 1) == 1 && filler.flush()) {}
        return true;
    }
    bool empty() { return QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_folder + QStringLiteral("/.relleno"); }
    QString m_folder;
    bool m_mounted = false;
};

} // namespace qbptest

#pragma once

#include <QByteArray>
#include <QString>

namespace rtl {

// Overwrites the bytes of a secret (a password) once it is no longer needed,
// then empties it. Text that shares its characters with other copies is only
// let go: its last holder overwrites them.
void wipe(QString &secret) noexcept;
void wipe(QByteArray &secret) noexcept;
// The overwriting alone: the secret keeps its size, its characters zero;
// false when they are shared and were left as they are.
bool overwrite(QString &secret) noexcept;
bool overwrite(QByteArray &secret) noexcept;

// Wipes its secret when it goes out of scope.
class WipedOnExit
{
public:
    explicit WipedOnExit(QString &secret) : m_text(&secret) {}
    explicit WipedOnExit(QByteArray &secret) : m_bytes(&secret) {}
    ~WipedOnExit()
    {
        if (m_text)
            wipe(*m_text);
        if (m_bytes)
            wipe(*m_bytes);
    }
    WipedOnExit(const WipedOnExit &) = delete;
    WipedOnExit &operator=(const WipedOnExit &) = delete;

private:
    QString *m_text = nullptr;
    QByteArray *m_bytes = nullptr;
};

} // namespace rtl

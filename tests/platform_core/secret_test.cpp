#include "platform/core/secret.h"

#include <gtest/gtest.h>

// A secret's only holder overwrites its characters; one that shares them
// leaves the other holders' intact, and a literal is never written.
TEST(Secret, OnlyTheLastHolderOverwritesTheCharacters)
{
    QString alone = QString::fromLatin1("clave-secreta");
    const QChar *at = alone.constData();
    EXPECT_TRUE(rtl::overwrite(alone));
    EXPECT_EQ(alone.constData(), at) << "overwritten in a copy";
    EXPECT_EQ(alone, QString(13, QChar(0)));

    QString first = QString::fromLatin1("clave-compartida");
    QString second = first;
    EXPECT_FALSE(rtl::overwrite(second));
    rtl::wipe(second);
    EXPECT_TRUE(second.isEmpty());
    EXPECT_EQ(first, QStringLiteral("clave-compartida"));

    QString literal = QStringLiteral("literal");
    EXPECT_FALSE(rtl::overwrite(literal));

    QByteArray utf8 = first.toUtf8();
    EXPECT_TRUE(rtl::overwrite(utf8));
    EXPECT_EQ(utf8, QByteArray(16, '\0'));
    {
        QByteArray scoped = first.toUtf8();
        const rtl::WipedOnExit wiped(scoped);
    }
    EXPECT_EQ(first, QStringLiteral("clave-compartida"));
}

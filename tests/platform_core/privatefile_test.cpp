/*
 * Gives one temporary file a series of permission modes and checks that isOwnerOnly refuses it as
 * soon as group or others may read or write.
 */
#include "platform/core/privatefile.h"
#include "support/filemode.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(PrivateFile, OnlyAFileNoOneButItsOwnerMayReadOrWriteIsOwnerOnly)
{
    const struct
    {
        mode_t mode;
        bool ownerOnly;
    } cases[] = {
        {0600, true},  {0400, true},  {0700, true},  {0000, true},  {0611, true}, // running it is not reading it
        {0640, false}, {0620, false}, {0604, false}, {0602, false}, {0660, false}, {0644, false}, {0666, false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("claves.ini"));
    qbptest::writeWithMode(file, "Clave=x\n", 0600);
    for (const auto &c : cases) {
        // Set by chmod because the umask can clear bits from a mode given at creation, and 0666
        // would then not be tested.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.mode), 0);
        EXPECT_EQ(rtl::isOwnerOnly(file), c.ownerOnly) << std::oct << c.mode;
    }
    EXPECT_FALSE(rtl::isOwnerOnly(dir.filePath(QStringLiteral("missing.ini"))));
}

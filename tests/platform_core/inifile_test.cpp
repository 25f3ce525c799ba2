/*
 * Checks the reading of INI text, first from a string that packs many irregular forms together and
 * then from files in different encodings. Lookups ignore case and surrounding blanks, and a
 * section that appears twice counts as one. A key, section or file that does not exist leads to
 * the caller's default and not to an error.
 */
#include "platform/core/inifile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rtl;

namespace {

// The line ends are mixed on purpose: CR LF, LF and a lone CR each have to end a line. Settings
// comes back later in lower case, so Late must be found beside the keys of the first block.
const char *const kText = "; installation texts\r\n"
                          "[Settings]\r\n"
                          "  Path =  C:\\x  \r\n"
                          "Name=\" padded \"\r\n"
                          "Single=' one '\r\n"
                          "Mixed=\"open'\n"
                          "Inner=\"a\"b\"\n"
                          "Empty=\n"
                          "Number= 42 \n"
                          "Hex=$1F\n"
                          "Flag=1\n"
                          "Off=0\n"
                          "Word=True\n"
                          "Path=second value is ignored\n"
                          "no equals sign here\n"
                          "[ Other ]\r"
                          "Key=v=w\r"
                          "[settings]\n"
                          "Late=merged\n";

} // namespace

TEST(IniFile, ReadsAsTheProfileFunctions)
{
    const IniFile ini = IniFile::fromText(QString::fromUtf8(kText));
    struct Case
    {
        const char *section, *key, *expected;
    };
    // One pair of matching quotes is removed and the blanks inside it are kept. Quotes that do not
    // match stay, as in "open', and so does an inner one: "a"b" gives a"b. The value starts after
    // the first equals sign, so v=w is kept whole.
    const Case cases[] = {
        {"Settings", "Path", "C:\\x"},     {"SETTINGS", "path", "C:\\x"},
        {" settings ", " PATH ", "C:\\x"}, {"Settings", "Name", " padded "},
        {"Settings", "Single", " one "},   {"Settings", "Mixed", "\"open'"},
        {"Settings", "Inner", "a\"b"},     {"Settings", "Empty", ""},
        {"Settings", "Number", "42"},      {"Settings", "Late", "merged"},
        {"Other", "Key", "v=w"},           {"Settings", "Missing", "n/a"},
        {"Nowhere", "Path", "n/a"},        {"Settings", "no equals sign here", "n/a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "n/a"), QString::fromUtf8(c.expected)) << c.section << "/" << c.key;

    EXPECT_EQ(ini.ReadInteger("Settings", "Number", -1), 42);
    EXPECT_EQ(ini.ReadInteger("Settings", "Hex", -1), 31);
    EXPECT_EQ(ini.ReadInteger("Settings", "Path", -1), -1);
    // An empty value exists but is no number, so the integer read gives the default although
    // ValueExists is true for this key.
    EXPECT_EQ(ini.ReadInteger("Settings", "Empty", -1), -1);
    EXPECT_EQ(ini.ReadInteger("Settings", "Missing", 9), 9);
    EXPECT_TRUE(ini.ReadBool("Settings", "Flag", false));
    EXPECT_FALSE(ini.ReadBool("Settings", "Off", true));
    EXPECT_TRUE(ini.ReadBool("Settings", "Word", true)); // not a number: the default
    EXPECT_FALSE(ini.ReadBool("Settings", "Word", false));

    EXPECT_TRUE(ini.SectionExists("OTHER"));
    EXPECT_FALSE(ini.SectionExists("Nowhere"));
    EXPECT_TRUE(ini.ValueExists("settings", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("settings", "Missing"));
    EXPECT_FALSE(ini.ValueExists("Nowhere", "Path"));
    // Keys come in file order with their own spelling. The repeated Path is listed once and the
    // line without an equals sign is left out.
    EXPECT_EQ(ini.ReadSection("SETTINGS"),
              QStringList({"Path", "Name", "Single", "Mixed", "Inner", "Empty", "Number", "Hex", "Flag", "Off", "Word", "Late"}));
    EXPECT_EQ(ini.ReadSection("Nowhere"), QStringList());
    EXPECT_EQ(ini.ReadSections(), QStringList({"Settings", "Other"}));
}

TEST(IniFile, FilesInUtf8OrLatin1AndMissingFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file closes when f goes out of scope, so its bytes are on disk before the returned path
    // is opened for reading.
    auto write = [&](const char *name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    // The three leading bytes are the UTF-8 byte order mark. If it were kept as text, the first
    // line would not start with a bracket.
    const IniFile utf8(write("utf8.ini", "\xEF\xBB\xBF[Textos]\nTitulo=Créditos Difícil Cobro\n"));
    EXPECT_TRUE(utf8.loaded());
    EXPECT_EQ(utf8.ReadString("textos", "titulo", ""), QString::fromUtf8("Créditos Difícil Cobro"));

    // The literal is split because d is a hexadecimal digit and would be taken into the \xE9
    // escape. A lone E9 byte before a letter is not valid UTF-8, so this file has to be read as
    // Latin-1.
    const IniFile latin1(write("latin1.ini", "[Textos]\nTitulo=Cr\xE9"
                                             "ditos A\xF1o\n"));
    EXPECT_EQ(latin1.ReadString("Textos", "Titulo", ""), QString::fromUtf8("Créditos Año"));

    const IniFile missing(dir.filePath("none.ini"));
    EXPECT_FALSE(missing.loaded());
    EXPECT_EQ(missing.ReadString("Textos", "Titulo", "n/a"), "n/a");
    EXPECT_FALSE(missing.SectionExists("Textos"));
}

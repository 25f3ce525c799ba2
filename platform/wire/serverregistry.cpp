/*
 * Keeps a registry of application servers in an ini file, where a section is a class identifier, a
 * key a program identifier and the value an endpoint. Lookups and updates each read the whole file
 * afresh, so nothing is cached between calls. An update changes the list in memory and then
 * rewrites the file from it.
 */
#include "platform/wire/serverregistry.h"

#include "platform/core/error.h"
#include "platform/core/inifile.h"
#include "platform/core/installation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace rtl::wire {

QString serverRegistryPath()
{
    return installationPath(QStringLiteral("servidores.ini"));
}

QVector<RegistryEntry> readServerRegistry(const QString &path)
{
    QVector<RegistryEntry> entries;
    // A registry not yet created counts as empty, which lets the first registerServer create it.
    if (!QFileInfo::exists(path))
        return entries;
    // Opened only to raise an error when the file exists but cannot be read. Taking it for empty
    // would make registerServer overwrite it with the new entry alone.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("No se pudo leer el registro de servidores %1: %2").arg(path, probe.errorString()));
    probe.close();
    const IniFile ini(path);
    for (const QString &section : ini.ReadSections())
        for (const QString &key : ini.ReadSection(section))
            entries.push_back({section, key, ini.ReadString(section, key, QString())});
    return entries;
}

void registerServer(const RegistryEntry &entry, const QString &path)
{
    QVector<RegistryEntry> entries = readServerRegistry(path);
    bool replaced = false;
    for (RegistryEntry &e : entries) {
        // Both identifiers must match, in any case; a match takes the new entry's spelling too.
        if (e.classId.compare(entry.classId, Qt::CaseInsensitive) == 0
            && e.programId.compare(entry.programId, Qt::CaseInsensitive) == 0) {
            e = entry;
            replaced = true;
        }
    }
    if (!replaced)
        entries.push_back(entry);

    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the old one on commit, so a failed write
    // leaves the previous registry intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw EInOutError(QStringLiteral("No se pudo escribir el registro de servidores %1: %2").arg(path, file.errorString()));
    QTextStream out(&file);
    out << "; Servidores de aplicaciones: [identificador de clase], identificador de programa=servidor:puerto\n";
    // Entries are grouped so that each section is written once, even if its entries are scattered
    // or differ in case: "{A}" and "{a}" share the first spelling.
    QStringList sections;
    for (const RegistryEntry &e : entries)
        if (!sections.contains(e.classId, Qt::CaseInsensitive))
            sections << e.classId;
    for (const QString &s : sections) {
        out << '[' << s << "]\n";
        for (const RegistryEntry &e : entries)
            if (e.classId.compare(s, Qt::CaseInsensitive) == 0)
                out << e.programId << '=' << e.endpoint << '\n';
    }
    // The stream has its own buffer, which must reach the file before commit closes it.
    out.flush();
    if (!file.commit())
        throw EInOutError(QStringLiteral("No se pudo escribir el registro de servidores %1: %2").arg(path, file.errorString()));
}

QString registeredEndpoint(const QString &classId, const QString &programId, const QString &path)
{
    // The first match wins; an unregistered server gives a null string.
    for (const RegistryEntry &e : readServerRegistry(path))
        if (e.classId.compare(classId, Qt::CaseInsensitive) == 0 && e.programId.compare(programId, Qt::CaseInsensitive) == 0)
            return e.endpoint;
    return {};
}

void registerTransport(const QString &programId, const QString &value, const QString &path)
{
    // Stored as an ordinary entry, with the value in the endpoint's place, so registeredEndpoint
    // can read it back with CipherSection as the class.
    registerServer({CipherSection, programId, value}, path);
}

} // namespace rtl::wire

/*
 * Turns a whole dataset into a packet and back, in memory or through a file. Every load ends in
 * loadFromPacket, which decodes the packet, fits its rows to the fields with assignData and leaves
 * the dataset in browse mode on the first record.
 */
#include "platform/data/dataset.h"

#include "platform/data/datapacket.h"

#include <QFile>
#include <QSaveFile>

namespace rtl {

// ---------------------------------------------------------------- packets

QByteArray DataSet::saveToPacket() const
{
    return writeDataPacket(*this);
}

void DataSet::setXmlData(const QString &xml)
{
    loadFromPacket(packetTextBytes(xml));
}

void DataSet::loadFromPacket(const QByteArray &packet)
{
    // Decoding comes first, so an unreadable packet throws before a pending edit or the rows are
    // touched.
    StoredPacket data = readStoredPacket(packet);
    // Work on a copy of the structure so that a failure changes nothing.
    RowStore savedRows;
    if (active() && isEditing())
        cancel();
    const bool wasActive = active();
    // The current rows are set aside, and come back if the new data does not fit the fields.
    savedRows.swap(m_rows);
    forgetDecoded();
    try {
        assignData(data.fields, std::move(data.rows));
    } catch (...) {
        m_rows.swap(savedRows);
        throw;
    }
    if (wasActive) {
        // close() clears m_rows, so the new rows wait in a local store meanwhile.
        RowStore loaded;
        loaded.swap(m_rows);
        close(); // lets derived classes let go of what they hold
        m_rows.swap(loaded);
    }
    rebuildVisible();
    m_state = DataSetState::Browse;
    setCursor(0);
    emit stateChange();
    emit dataChange(nullptr);
}

void DataSet::saveToFile(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("No se pudo crear el archivo '%1': %2").arg(path, file.errorString()));
    // The result needs no check here: QSaveFile remembers a write error and commit() then fails,
    // leaving an existing file untouched.
    file.write(saveToPacket());
    if (!file.commit())
        throw EInOutError(QStringLiteral("No se pudo escribir el archivo '%1': %2").arg(path, file.errorString()));
}

void DataSet::loadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("No se pudo abrir el archivo '%1': %2").arg(path, file.errorString()));
    loadFromPacket(file.readAll());
}

} // namespace rtl

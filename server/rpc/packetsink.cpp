#include "server/rpc/packetsink.h"

#include "platform/data/datapacket.h"
#include "server/db/sqlsupport.h"

#include <QSqlQuery>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace qbp::server::rpc {

using namespace qbp::server::db;
using rtl::FieldDef;

std::vector<rtl::DataRow> readRows(QSqlQuery &q, const QVector<FieldDef> &fields)
{
    execute(q);
    std::vector<rtl::DataRow> rows;
    while (q.next()) {
        rtl::DataRow row(fields.size());
        for (int i = 0; i < fields.size(); ++i)
            row[i] = rtl::sql::fromSqlValue(q.value(i), fields.at(i).type);
        rows.push_back(std::move(row));
    }
    return rows;
}

PacketSink::PacketSink(PartHandler part, int firstRows, int rowsPerPart)
    : m_part(std::move(part)), m_partRows(qMax(1, firstRows)), m_rowsPerPart(qMax(1, rowsPerPart))
{
}

void PacketSink::deliver(QByteArray packet)
{
    if (!m_part) {
        m_whole = std::move(packet);
        return;
    }
    m_part(std::move(packet));
    ++m_parts;
    m_partRows = m_rowsPerPart;
}

void PacketSink::write(const QVector<FieldDef> &fields, const std::vector<rtl::DataRow> &rows)
{
    if (!m_part) {
        deliver(rtl::writeDataPacket(fields, rows));
        return;
    }
    // Every part takes its field widths from all the rows, so the parts
    // describe the fields exactly as one packet would.
    size_t at = 0;
    do {
        const size_t end = std::min(rows.size(), at + size_t(m_partRows));
        rtl::DataPacketWriter writer(fields, &rows, qsizetype(end - at));
        for (; at < end; ++at)
            writer.addRow(rows[at]);
        deliver(writer.finish());
    } while (at < rows.size());
}

void PacketSink::write(QSqlQuery &q, const QVector<FieldDef> &fields)
{
    if (rtl::DataPacketWriter::needsAllRows(fields)) {
        write(fields, readRows(q, fields));
        return;
    }
    execute(q);
    if (m_part) {
        writeInParts(q, fields);
        return;
    }
    // Each row goes into the packet as it is read: the server holds the
    // packet, not the rows as values as well.
    rtl::DataPacketWriter writer(fields);
    rtl::DataRow row(fields.size());
    while (q.next()) {
        for (int i = 0; i < fields.size(); ++i)
            row[i] = rtl::sql::fromSqlValue(q.value(i), fields.at(i).type);
        writer.addRow(row);
    }
    deliver(writer.finish());
}

namespace {

using Values = std::vector<QVariant>; // a part's values as Qt SQL gave them, row after row

// Parts handed from the thread that reads the rows to the one that sends
// them, at most MaxWaiting waiting between the two.
class PartQueue
{
public:
    static constexpr size_t MaxWaiting = 2;

    // Waits for room; false when the sender has stopped.
    bool hand(Values rows)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stop || m_waiting.size() < MaxWaiting; });
        if (m_stop)
            return false;
        m_waiting.push_back(std::move(rows));
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    // The next part; none once every part is taken or the queue stopped.
    std::optional<Values> take()
    {
        std::optional<Values> values;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || !m_waiting.empty() || m_allRead; });
            if (m_stop || m_waiting.empty())
                return std::nullopt;
            values = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        m_changed.notify_all();
        return values;
    }

    // The sender failed: the reader stops at its next part.
    void fail(std::exception_ptr error)
    {
        const std::lock_guard lock(m_mutex);
        m_error = std::move(error);
        m_stop = true;
        m_waiting.clear();
    }

    // Every row is read, or the reader gave up (`abandon`).
    void end(bool abandon)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_allRead = true;
            m_stop = m_stop || abandon;
        }
        m_changed.notify_all();
    }

    void wake() { m_changed.notify_all(); }
    std::exception_ptr error() const { return m_error; } // once the sender is joined

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Values> m_waiting;
    bool m_allRead = false, m_stop = false;
    std::exception_ptr m_error;
};

QByteArray packetOf(Values values, const QVector<FieldDef> &fields)
{
    const size_t columns = size_t(fields.size());
    rtl::DataPacketWriter writer(fields, nullptr, qsizetype(values.size() / std::max<size_t>(1, columns)));
    rtl::DataRow row(fields.size());
    for (size_t at = 0; at + columns <= values.size() && columns > 0; at += columns) {
        for (size_t i = 0; i < columns; ++i)
            row[qsizetype(i)] = rtl::sql::fromSqlValue(values[at + i], fields.at(qsizetype(i)).type);
        writer.addRow(row);
    }
    values = {};
    return writer.finish();
}

// Reads the rows in parts of `firstRows`, then `laterRows`, and hands each
// on until the queue stops; an empty result is one empty part.
void readParts(QSqlQuery &q, size_t columns, size_t firstRows, size_t laterRows, PartQueue &queue)
{
    size_t partRows = firstRows, inPart = 0;
    Values rows;
    rows.reserve(partRows * columns);
    bool handed = false, going = true;
    while (going && q.next()) {
        for (size_t i = 0; i < columns; ++i)
            rows.push_back(q.value(int(i)));
        if (++inPart >= partRows) {
            going = queue.hand(std::move(rows));
            handed = true;
            partRows = laterRows;
            inPart = 0;
            rows = {};
            rows.reserve(partRows * columns);
        }
    }
    if (going && (inPart > 0 || !handed))
        queue.hand(std::move(rows));
}

} // namespace

// The rows read here are converted, written into packets and sent on a
// thread of its own, so that the database's stepping and the packets'
// writing overlap. At most a couple of parts' rows wait between the two: a
// client that reads slowly holds up the reading here too.
void PacketSink::writeInParts(QSqlQuery &q, const QVector<FieldDef> &fields)
{
    // Taken before the sender starts: deliver() moves m_partRows on its thread.
    const size_t firstRows = size_t(m_partRows), laterRows = size_t(m_rowsPerPart);
    PartQueue queue;
    std::thread sender([&] {
        try {
            while (std::optional<Values> values = queue.take()) {
                QByteArray packet = packetOf(std::move(*values), fields);
                values.reset();
                deliver(std::move(packet));
            }
        } catch (const std::exception &) {
            queue.fail(std::current_exception());
        }
        queue.wake();
    });
    try {
        readParts(q, size_t(fields.size()), firstRows, laterRows, queue);
    } catch (const std::exception &) {
        queue.end(true);
        sender.join();
        throw;
    }
    queue.end(false);
    sender.join();
    if (const std::exception_ptr error = queue.error())
        std::rethrow_exception(error);
}

QByteArray PacketSink::take()
{
    return std::move(m_whole);
}

} // namespace qbp::server::rpc

#pragma once

#include "platform/data/dataset.h"

#include <QByteArray>
#include <QVector>
#include <functional>
#include <vector>

class QSqlQuery;

namespace qbp::server::rpc {

// Where a provider's rows go: one packet (taken at the end), or, with a
// part handler, complete packets of the next rows handed on as each fills:
// the first of `firstRows` rows, the others of `rowsPerPart`. Parts of a
// query's rows are written and handed on (on a thread of their own) while
// the next rows are read. The handler may raise to stop the reading.
class PacketSink
{
public:
    using PartHandler = std::function<void(QByteArray)>;

    PacketSink() = default;
    PacketSink(PartHandler part, int firstRows, int rowsPerPart);

    void write(QSqlQuery &q, const QVector<rtl::FieldDef> &fields); // executes the query
    void write(const QVector<rtl::FieldDef> &fields, const std::vector<rtl::DataRow> &rows);
    QByteArray take(); // the one packet

private:
    void deliver(QByteArray packet);
    void writeInParts(QSqlQuery &q, const QVector<rtl::FieldDef> &fields);

    PartHandler m_part;
    int m_partRows = 0;
    int m_rowsPerPart = 0;
    int m_parts = 0;
    QByteArray m_whole;
};

// Every row of the executed query `q`, read as `fields`.
std::vector<rtl::DataRow> readRows(QSqlQuery &q, const QVector<rtl::FieldDef> &fields);

} // namespace qbp::server::rpc

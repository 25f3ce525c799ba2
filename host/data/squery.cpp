/*
 * Runs a SQL statement on a database, loads its whole result into the dataset, and writes row
 * changes back as INSERT, UPDATE or DELETE statements built from the fields. A change of the
 * statement or the database closes the dataset first, and a change of the statement also rebuilds
 * the parameter list. Opening and writing both check for a database before they open its
 * connection. Values travel as parameters, while table and column names go into the text and so
 * must first pass the identifier check. The key fields tie a loaded row to its row in the table,
 * for writing and for finding the place again after a refresh.
 */
#include "host/data/squery.h"

#include "platform/data/dataerror.h"

#include <QRegularExpression>
#include <QSqlRecord>

SQuery::SQuery(QObject *owner) : rtl::DataSet(owner) {}

SQuery::~SQuery() = default;

void SQuery::setDatabase(SDatabase *database)
{
    // Setting the same database again leaves an open result as it is.
    if (m_database == database)
        return;
    close();
    m_database = database;
}

SDatabase &SQuery::requireDatabase() const
{
    // The pointer is a QPointer, so it also reads as null once the database object has been
    // destroyed.
    if (!m_database)
        raise(QStringLiteral("La consulta no tiene una conexión con la base de datos"));
    return *m_database;
}

// ---------------------------------------------------------------- statement

void SQuery::setSQL(const QStringList &lines)
{
    close();
    m_sql = lines;
    sqlChanged();
}

void SQuery::addSQL(const QString &line)
{
    close();
    m_sql.append(line);
    sqlChanged();
}

void SQuery::clearSQL()
{
    close();
    m_sql.clear();
    sqlChanged();
}

QString SQuery::sqlText() const
{
    QString text;
    for (const QString &line : m_sql) {
        text += line;
        text += u'\n';
    }
    return text;
}

void SQuery::sqlChanged()
{
    params().assignNames(sqltext::paramNames(sqlText()));
}

QVector<rtl::Param> SQuery::boundParams() const
{
    return params().items();
}

int SQuery::execSQL()
{
    SDatabase &db = requireDatabase();
    // Lines made up of blanks alone count as no statement.
    if (m_sql.join(QString()).trimmed().isEmpty())
        raise(QStringLiteral("La consulta no tiene sentencia SQL"));
    db.open();
    QSqlQuery q = db.execQuery(sqlText(), boundParams());
    // Qt gives -1 here when the number of rows cannot be determined, so a negative count is not a
    // failure.
    m_rowsAffected = q.numRowsAffected();
    return m_rowsAffected;
}

void SQuery::doOpen()
{
    SDatabase &db = requireDatabase();
    if (m_sql.join(QString()).trimmed().isEmpty())
        raise(QStringLiteral("La consulta no tiene sentencia SQL"));
    db.open();
    QSqlQuery q = db.execQuery(sqlText(), boundParams());
    if (!q.isSelect())
        raise(QStringLiteral("La sentencia no devuelve filas"));

    const QSqlRecord record = q.record();
    const int columns = record.count();
    // Fields made from an earlier result do not count as defined; they are made anew from the
    // columns of this one.
    const bool defined = fieldCount() > 0 && !dynamicFields();

    // Each field reads from one column, by its own type.
    QVector<rtl::FieldDef> defs;
    // source[i] is the result column that feeds field i. With fields B, A defined over a result
    // with columns A, B it holds 1, 0, so the column order of the statement need not match the
    // fields.
    QVector<int> source;
    if (defined) {
        defs = fieldDefs();
        for (const rtl::FieldDef &d : std::as_const(defs)) {
            const int c = record.indexOf(d.name);
            if (c < 0)
                raise(QStringLiteral("Falta el campo '%1' en los datos recibidos").arg(d.name));
            source.append(c);
        }
    } else {
        for (int c = 0; c < columns; ++c) {
            rtl::FieldDef d;
            d.name = record.fieldName(c);
            int size = 0;
            d.type = db.columnType(q, c, &size);
            d.size = size;
            defs.append(d);
            source.append(c);
        }
    }

    std::vector<rtl::DataRow> rows;
    const int n = defs.size();
    // The rows gather in a local vector and reach the dataset only after the last one has been
    // read, so a value that fails to convert raises before assignData is called.
    while (q.next()) {
        rtl::DataRow row(n);
        for (int i = 0; i < n; ++i) {
            try {
                row[i] = db.fromSqlValue(q.value(source[i]), defs[i].type);
            } catch (const rtl::Exception &e) {
                // Raised again with the field's name, since the conversion is given only the value
                // and the type.
                raise(QStringLiteral("Campo '%1': %2").arg(defs[i].name, e.message()));
            }
        }
        rows.push_back(std::move(row));
    }
    assignData(defs, std::move(rows));
}

// ---------------------------------------------------------------- writing back

QString SQuery::updateTableName() const
{
    if (!m_updateTable.isEmpty())
        return m_updateTable;
    // The table after the first FROM, outside conditional text.
    const QString text = SDatabase::expandConditional(sqlText(), QString());
    // The name runs to the first character outside the set, so "FROM dbo.GN_DLOGE L" gives
    // "dbo.GN_DLOGE" without the alias.
    static const QRegularExpression from(QStringLiteral(R"(\bFROM\s+([A-Za-z_][A-Za-z0-9_$#.]*))"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = from.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString SQuery::checkedTable() const
{
    const QString table = updateTableName();
    if (table.isEmpty())
        raise(QStringLiteral("No se pudo determinar la tabla que se actualiza"));
    // The name is placed in the statement as text and cannot be a parameter, so it is checked
    // here, also when it came from setUpdateTableName().
    if (!sqltext::isIdentifier(table))
        raise(QStringLiteral("Nombre de tabla no válido '%1'").arg(table));
    return table;
}

namespace {

QString checkedColumn(const rtl::Field *f)
{
    if (!sqltext::isIdentifier(f->fieldName()))
        throw rtl::EDatabaseError(QStringLiteral("Nombre de columna no válido '%1'").arg(f->fieldName()));
    return f->fieldName();
}

} // namespace

// A null `before` means a new row and leads to an INSERT; otherwise the two rows are compared and
// the changed fields go into an UPDATE.
void SQuery::doPost(const rtl::DataRow *before, const rtl::DataRow &after)
{
    SDatabase &db = requireDatabase();
    const QString table = checkedTable();
    QVector<rtl::Param> values;
    const auto bind = [&](const rtl::Field *f, const rtl::Variant &v) {
        // The number comes from the values bound so far, so names stay unique across the SET and
        // WHERE parts, which share one list.
        const QString name = QStringLiteral("P%1").arg(values.size() + 1);
        rtl::Param p(name, f->dataType());
        p.setValue(v);
        values.append(p);
        return u':' + name;
    };

    if (!before) {
        QStringList columns, placeholders;
        for (const rtl::Field *f : fields()) {
            const rtl::Variant &v = after.at(f->index());
            // A field without a value is left out of the column list instead of being sent as
            // NULL, which lets a default of the table apply.
            if (v.isEmptyOrNull() || f->dataType() == rtl::FieldType::AutoInc
                || !f->providerFlags().testFlag(rtl::ProviderFlag::InUpdate))
                continue;
            columns.append(checkedColumn(f));
            placeholders.append(bind(f, v));
        }
        if (columns.isEmpty())
            raise(QStringLiteral("No hay valores para insertar en la tabla %1").arg(table));
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table, columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
        db.open();
        db.execSQL(sql, values);
        return;
    }

    QStringList sets;
    for (const rtl::Field *f : fields()) {
        if (!f->providerFlags().testFlag(rtl::ProviderFlag::InUpdate) || f->dataType() == rtl::FieldType::AutoInc)
            continue;
        const rtl::Variant &a = before->at(f->index());
        const rtl::Variant &b = after.at(f->index());
        // Null and empty count as equal, so going from one to the other writes nothing.
        const bool same = (a.isEmptyOrNull() && b.isEmptyOrNull()) || a.identical(b);
        if (same)
            continue;
        sets.append(checkedColumn(f) + QStringLiteral(" = ") + bind(f, b));
    }
    // An edit that changed nothing ends here, before the key fields are looked at or the database
    // is opened.
    if (sets.isEmpty())
        return;
    QStringList where;
    for (const rtl::Field *f : fields()) {
        if (!f->isKey())
            continue;
        // The key is taken from the row before the edit, so a key field can itself be changed:
        // from 5 to 7 gives "SET COD = :P1 WHERE COD = :P2" with P1 = 7 and P2 = 5.
        const rtl::Variant &k = before->at(f->index());
        where.append(k.isEmptyOrNull() ? checkedColumn(f) + QStringLiteral(" IS NULL")
                                       : checkedColumn(f) + QStringLiteral(" = ") + bind(f, k));
    }
    if (where.isEmpty())
        raise(QStringLiteral("No se puede actualizar la tabla %1: la consulta no tiene campos clave").arg(table));
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                            .arg(table, sets.join(QStringLiteral(", ")), where.join(QStringLiteral(" AND ")));
    db.open();
    if (db.execSQL(sql, values) == 0)
        raise(QStringLiteral("El registro no se encontró o fue modificado por otro usuario"));
}

void SQuery::doDelete(const rtl::DataRow &row)
{
    SDatabase &db = requireDatabase();
    const QString table = checkedTable();
    QVector<rtl::Param> values;
    QStringList where;
    for (const rtl::Field *f : fields()) {
        if (!f->isKey())
            continue;
        const rtl::Variant &k = row.at(f->index());
        // In SQL a comparison with NULL by "=" is never true, so an empty key value needs IS NULL
        // and binds no parameter.
        if (k.isEmptyOrNull()) {
            where.append(checkedColumn(f) + QStringLiteral(" IS NULL"));
            continue;
        }
        const QString name = QStringLiteral("P%1").arg(values.size() + 1);
        rtl::Param p(name, f->dataType());
        p.setValue(k);
        values.append(p);
        where.append(checkedColumn(f) + QStringLiteral(" = :") + name);
    }
    // Without this stop the condition would be empty and name no row.
    if (where.isEmpty())
        raise(QStringLiteral("No se puede borrar de la tabla %1: la consulta no tiene campos clave").arg(table));
    db.open();
    if (db.execSQL(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, where.join(QStringLiteral(" AND "))), values) == 0)
        raise(QStringLiteral("El registro no se encontró o fue modificado por otro usuario"));
}

void SQuery::refresh()
{
    checkActive();
    checkBrowseMode();
    // Stand again on the row with the same key values, or the same position.
    QString keyNames;
    rtl::VariantArray keyValues;
    // The keys are read before close(), while the current row is still there. Names are joined as
    // "A;B" and the values are kept in the same order, as locate pairs them.
    for (const rtl::Field *f : fields())
        if (f->isKey()) {
            keyNames += (keyNames.isEmpty() ? QString() : QStringLiteral(";")) + f->fieldName();
            keyValues.append(f->value());
        }
    const int position = recNo();
    const bool hadRow = !isEmpty();
    close();
    open();
    if (!hadRow)
        return;
    // The old position serves when there are no key fields or the row with those values is gone.
    if (keyNames.isEmpty() || !locate(keyNames, rtl::Variant::fromArray(keyValues)))
        setRecNo(position);
}

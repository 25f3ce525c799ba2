#pragma once

#include "host/data/sdatabase.h"
#include "platform/data/dataset.h"

#include <QPointer>
#include <QStringList>

// A dataset over a direct SQL statement on an SDatabase.
//
// The statement is a list of lines; its text is the lines joined, each
// followed by a line break. Setting the lines closes the query and reads
// the parameters ":NAME" in order of first appearance, keeping the values
// and declared types of names that stay. Declare types and directions with
// params() (paramByName("PSM_COD_EMPR").setDataType(rtl::FieldType::SmallInt)).
//
// open() runs the statement and reads every row; fields defined before
// keep their types (a defined field missing from the result raises), or
// fields are made from the result's columns. execSQL() runs a statement
// that returns no rows.
//
// Writing back: post() writes the appended or edited row to the update
// table (the table after the statement's first FROM, or
// setUpdateTableName()): an insert of the fields with a value, or an update
// of the changed fields where the key fields (ProviderFlag::InKey) equal the
// row's values before the edit. remove() deletes by the key fields. An
// update that finds no row raises. Without key fields only inserts work.
class SQuery : public rtl::DataSet
{
    Q_OBJECT

public:
    explicit SQuery(QObject *owner = nullptr);
    ~SQuery() override;

    SDatabase *database() const { return m_database.data(); }
    void setDatabase(SDatabase *database);

    const QStringList &sql() const noexcept { return m_sql; }
    void setSQL(const QStringList &lines);
    void addSQL(const QString &line);
    void clearSQL();
    QString sqlText() const; // lines each followed by "\n"

    // Runs a statement without a result; returns the rows affected.
    int execSQL();
    int rowsAffected() const noexcept { return m_rowsAffected; }

    // Re-runs the statement and stands on the row with the same key values
    // (or the same position) when it is still there.
    void refresh() override;

    QString updateTableName() const;
    void setUpdateTableName(const QString &table) { m_updateTable = table; }

    // Options stored with the component; the library does not act on them.
    qint16 sCompany = 0;
    bool sAuditFields = false;
    bool sqlLogging = false;
    bool debugMode = false;

protected:
    void doOpen() override;
    void doPost(const rtl::DataRow *before, const rtl::DataRow &after) override;
    void doDelete(const rtl::DataRow &row) override;

private:
    SDatabase &requireDatabase() const;
    void sqlChanged();
    QVector<rtl::Param> boundParams() const;
    QString checkedTable() const;

    QPointer<SDatabase> m_database;
    QStringList m_sql;
    QString m_updateTable;
    int m_rowsAffected = -1;
};

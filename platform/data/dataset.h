#pragma once

#include "platform/data/field.h"
#include "platform/data/rowstore.h"

#include <QByteArray>
#include <QFlags>
#include <QObject>
#include <QString>
#include <QVector>
#include <memory>
#include <vector>

namespace rtl {

class FilterExpression;

enum class DataSetState : quint8 { Inactive, Browse, Edit, Insert };

enum class LocateOption : quint8 { CaseInsensitive = 0x01, PartialKey = 0x02 };
Q_DECLARE_FLAGS(LocateOptions, LocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(LocateOptions)

// The structure of a field, as a packet or a query result describes it.
struct FieldDef
{
    QString name;
    FieldType type = FieldType::Unknown;
    int size = 0;
    bool required = false;
    bool readOnly = false;
    ProviderFlags providerFlags = ProviderFlag::InUpdate | ProviderFlag::InWhere;
};

// An in-memory dataset: fields, rows, a cursor, the states of editing, a
// standing filter, parameters, and its XML data packet. Derived classes fill
// the rows on open (a query, a client dataset over a provider) and write
// posted rows back (doPost/doDelete).
//
// Cursor: first() stands on the first visible row; next() past the last
// sets eof() and stays on the last row; an empty dataset is bof() and eof().
// Rows that fail the filter (while filtered() is true and the filter is not
// empty) are invisible to the cursor, recordCount() and locate().
//
// Editing: edit() and append()/insert() copy the current row (or a new one)
// into a buffer that the fields read and write; post() checks required
// fields, lets the derived class write the row back, then stores it;
// cancel() drops the buffer. A failing post() leaves the dataset in its
// edit or insert state with the buffer as it was.
class DataSet : public QObject
{
    Q_OBJECT

public:
    explicit DataSet(QObject *owner = nullptr);
    ~DataSet() override;

    // ---- fields (defined while the dataset is inactive)
    Field *addField(const QString &name, FieldType type, int size = 0, bool required = false);
    Field *addField(const FieldDef &def);
    void clearFields();
    int fieldCount() const noexcept { return int(m_fields.size()); }
    Field *field(int index) const; // EListError outside 0..fieldCount()-1
    QList<Field *> fields() const;
    Field *findField(const QString &name) const; // without regard to case; nullptr
    // Raises EDatabaseError "<dataset>: No se encontró el campo 'X'".
    Field *fieldByName(const QString &name) const;
    QVector<FieldDef> fieldDefs() const;

    // ---- parameters
    Params &params() noexcept { return m_params; }
    const Params &params() const noexcept { return m_params; }
    Param &paramByName(const QString &name) { return m_params.paramByName(name); }

    // ---- state
    DataSetState state() const noexcept { return m_state; }
    bool active() const noexcept { return m_state != DataSetState::Inactive; }
    bool isEditing() const noexcept { return m_state == DataSetState::Edit || m_state == DataSetState::Insert; }
    void open();
    void close();
    void setActive(bool on) { on ? open() : close(); }
    // An empty dataset with the fields defined, open (in-memory lists).
    void createDataSet();
    // Removes every row; the dataset stays open.
    void emptyDataSet();
    // Reads the rows again (derived classes); in memory it only rewinds.
    virtual void refresh();

    // ---- navigation
    void first();
    void next();
    void prior();
    void last();
    bool eof() const noexcept { return m_eof; }
    bool bof() const noexcept { return m_bof; }
    int recordCount() const; // visible rows; 0 while inactive
    bool isEmpty() const { return recordCount() == 0; }
    int recNo() const; // 1-based position among the visible rows, 0 when none
    void setRecNo(int recNo);

    // ---- editing
    void append(); // a new row at the end
    void insert(); // a new row before the current one
    void edit();
    void post();
    void cancel();
    void remove(); // deletes the current row
    // Sets several fields of a new row and posts it.
    void appendRecord(const QVector<Variant> &values);

    // ---- search and filter
    // Moves to the first visible row whose key fields ("cod_pais;cod_dpto")
    // equal the values (one value, or an array with one value per field);
    // values are converted to each field's type. Returns false and keeps the
    // cursor when there is none.
    bool locate(const QString &keyFields, const Variant &keyValues, LocateOptions options = {});
    // Simple comparisons: <field> <op> <literal> with = <> < > <= >=, literals
    // numbers or 'text', "IS NULL"/"IS NOT NULL", joined by AND / OR / NOT
    // and parentheses. setFilter() raises EDatabaseError for a text it cannot
    // read; an unknown field is reported when the filter is applied.
    const QString &filter() const noexcept { return m_filterText; }
    void setFilter(const QString &text);
    bool filtered() const noexcept { return m_filtered; }
    void setFiltered(bool on);

    // ---- XML data packets
    QByteArray saveToPacket() const;
    // Structure from the packet when no field is defined; otherwise every
    // defined field must be in the packet (matched by name, without regard
    // to case) and its values convert to the field's type. A packet that
    // fails leaves the dataset exactly as it was. Afterwards the dataset is
    // open on its first row.
    void loadFromPacket(const QByteArray &packet);
    QString xmlData() const { return QString::fromUtf8(saveToPacket()); }
    void setXmlData(const QString &xml); // by its characters, whatever its declared encoding
    void saveToFile(const QString &path) const;
    void loadFromFile(const QString &path);

    // ---- stored rows, in storage order and unfiltered (loaders, writers,
    // views). The rows are held compactly: a row or a value is decoded when
    // it is read. Both raise EListError outside 0..storedRowCount()-1; a
    // field past the row's values reads Null.
    int storedRowCount() const noexcept { return m_rows.size(); }
    DataRow storedRow(int index) const;
    void readStoredRow(int index, DataRow &out) const; // into `out`, reusing what it holds
    Variant storedValue(int index, int fieldIndex) const;

    // The value of a field in the row the fields show now (for Field).
    const Variant &currentValue(int fieldIndex) const;
    void setCurrentValue(int fieldIndex, const Variant &value); // edit/insert only

signals:
    void stateChange();
    // A field's value changed (field set), or the whole record did (nullptr:
    // scroll, open, post, cancel).
    void dataChange(rtl::Field *field);
    // Rows were added at the end of storage (a fetch that arrives in parts): storage indexes first..last.
    void rowsAppended(int first, int last);

protected:
    // Called by open() with the fields defined and the rows cleared: fill
    // storage() (and define fields when there are none). The default keeps
    // an in-memory dataset empty, and requires defined fields.
    virtual void doOpen();
    virtual void doClose() {}
    // Called by post() before the row is stored: write it back. `before` is
    // nullptr for an insert. Throwing keeps the dataset in its edit state.
    virtual void doPost(const DataRow *before, const DataRow &after) {}
    virtual void doDelete(const DataRow &row) {}

    RowStore &storage() noexcept
    {
        forgetDecoded(); // the caller may change the rows
        return m_rows;
    }
    // The fields were made from the data (not defined beforehand).
    bool dynamicFields() const noexcept { return m_dynamicFields; }
    // Replaces fields and rows at once from a loader's result (rows in the
    // order of `defs` when the dataset had no fields; mapped otherwise).
    void assignData(const QVector<FieldDef> &defs, std::vector<DataRow> rows);
    void assignData(const QVector<FieldDef> &defs, RowStore rows);
    // Adds rows at the end of an open dataset's storage and emits rowsAppended.
    void appendData(std::vector<DataRow> rows);
    [[noreturn]] void raise(const QString &message) const; // EDatabaseError with the name
    void checkActive() const;
    void checkInactive() const;
    // Posts a pending edit or insert (before moving, searching, refreshing).
    void checkBrowseMode();
    void setState(DataSetState state);

private:
    friend class Field;
    const DataRow &decodedRow(int storedIndex) const; // the row the fields read
    void forgetDecoded() const { m_decodedIndex = -1; }
    void assignDynamicFields(const QVector<FieldDef> &defs, RowStore rows);
    void assignDefinedFields(const QVector<FieldDef> &defs, RowStore rows);
    void rebuildVisible();
    int currentRowIndex() const;  // index into m_rows, -1 when none
    void setCursor(int position); // position among visible rows
    void checkRequired() const;
    void reapplyFilter();
    QVector<int> keyFieldIndexes(const QString &keyFields) const;

    std::vector<std::unique_ptr<Field>> m_fields;
    bool m_dynamicFields = false; // made from the data, replaced by the next data
    Params m_params;
    RowStore m_rows;
    mutable DataRow m_decoded;       // one stored row, decoded for the fields
    mutable int m_decodedIndex = -1; // its storage index, -1 when none
    std::vector<int> m_visible;      // indexes into m_rows, used while a filter applies
    bool m_useVisible = false;
    int m_cursor = -1; // position among visible rows
    bool m_eof = true;
    bool m_bof = true;
    DataSetState m_state = DataSetState::Inactive;
    DataRow m_buffer;    // the row under edit or insert
    int m_insertAt = -1; // storage index of a row being inserted
    QString m_filterText;
    std::shared_ptr<FilterExpression> m_filter;
    bool m_filtered = false;
};

} // namespace rtl

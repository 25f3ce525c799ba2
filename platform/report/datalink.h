#pragma once

#include "platform/report/rowsource.h"

#include <QObject>
#include <memory>

namespace rtl::report {

// Shows a dataset to reports under the name by which their templates refer
// to it ("[Name."FIELD"]", a data band's link).
class DataLink : public QObject
{
    Q_OBJECT

public:
    explicit DataLink(QObject *owner = nullptr);
    ~DataLink() override;

    const QString &userName() const { return m_userName; }
    void setUserName(const QString &name) { m_userName = name; }

    RowSource *source() const { return m_source.get(); }
    void setSource(std::unique_ptr<RowSource> source);

private:
    QString m_userName;
    std::unique_ptr<RowSource> m_source;
};

} // namespace rtl::report

#include "host/data/providersource.h"

ProviderSource::~ProviderSource() = default;

std::function<QByteArray()> ProviderSource::fetchPacketWork(const QString &, const QString &, const QVector<rtl::Param> &)
{
    return {};
}

#pragma once

#include "platform/rpc/remote.h"
#include "server/core/context.h"

#include <QByteArray>
#include <QStringList>

namespace qbp::server {

// The rows of provider `name` as an XML data packet. Raises ERemoteError
// for an unknown provider, a statement it does not accept, or a missing
// parameter.
QByteArray fetchProvider(CallContext &ctx, const QString &name, const QStringList &commandText,
                         const QVector<rtl::rpc::ProviderParam> &params);

// The company list that the host's base form shows.
inline const QString CompanyProvider = QStringLiteral("DtsPGnEmpre");

} // namespace qbp::server

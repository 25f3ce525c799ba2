#pragma once

#include "platform/data/dataset.h"
#include "platform/wire/fault.h"
#include "platform/wire/providerparam.h"
#include "server/rpc/packetsink.h"
#include "server/session/context.h"

#include <QByteArray>
#include <QStringList>

namespace qbp::server::rpc {

// The rows of provider `name`. Raises ERemoteError for an unknown provider,
// a statement it does not accept, or a missing parameter (before any part).
void fetchProvider(session::CallContext &ctx, const QString &name, const QStringList &commandText,
                   const QVector<rtl::wire::ProviderParam> &params, PacketSink &out);
// The same as one XML data packet.
QByteArray fetchProvider(session::CallContext &ctx, const QString &name, const QStringList &commandText,
                         const QVector<rtl::wire::ProviderParam> &params);

// The company list that the host's base form shows.
inline const QString CompanyProvider = QStringLiteral("DtsPGnEmpre");

} // namespace qbp::server::rpc

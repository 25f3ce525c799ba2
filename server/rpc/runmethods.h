#pragma once

#include "platform/wire/fault.h"
#include "platform/wire/providerparam.h"
#include "server/rpc/packetsink.h"
#include "server/session/context.h"

#include <QStringList>
#include <QVector>
#include <optional>

namespace qbp::server::rpc {

// The run's preview, history and reversal: "Simular", "CorridaEnCurso",
// "Corrida" and "Reversar". The result when `name` is one of them, else
// nothing.
std::optional<rtl::Variant> callRunMethod(session::CallContext &ctx, const QString &name, QVector<rtl::Variant> &args);

// The history providers "DtsPGnCorri" and "DtsPGnCorle": true when `name`
// is one of them and its rows went to `out`.
bool fetchRunProvider(session::CallContext &ctx, const QString &name, const QStringList &commandText,
                      const QVector<rtl::wire::ProviderParam> &params, PacketSink &out);

} // namespace qbp::server::rpc

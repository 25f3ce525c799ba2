#pragma once

#include "server/session/context.h"

#include <QVector>

namespace qbp::server::rpc {

// True for the methods an instance may call before it has logged in.
bool allowedBeforeLogin(const QString &method);

// Runs the remote method `name`; `args` are by reference and come back as
// the method left them. Raises ERemoteError for an unknown method or
// arguments of the wrong shape.
rtl::Variant callMethod(session::CallContext &ctx, const QString &name, QVector<rtl::Variant> &args);

} // namespace qbp::server::rpc

#pragma once

#include "platform/core/variant.h"

#include <QString>
#include <QVector>
#include <functional>

// A late-bound call on the server object of a connection, as
// SDCOMConnection::callMethod makes it: the method by name, the arguments by
// reference (the server's values come back in them). Code that only calls
// methods takes this instead of the connection.
using RemoteCall = std::function<rtl::Variant(const QString &method, QVector<rtl::Variant> &args)>;

#include "host/data/sclientdataset.h"

#include "platform/data/datapacket.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <exception>
#include <optional>

namespace {

// The busy pointer while the rows are on their way.
struct BusyPointer
{
    const bool shown = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    BusyPointer()
    {
        if (shown)
            QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    }
    ~BusyPointer()
    {
        if (shown)
            QGuiApplication::restoreOverrideCursor();
    }
    BusyPointer(const BusyPointer &) = delete;
    BusyPointer &operator=(const BusyPointer &) = delete;
};

// Runs work on a thread of its own while this, the interface thread, keeps
// painting and running its timers (user input waits until the work is
// done, so nothing can start another action meanwhile), with the busy
// pointer shown. Errors of the work are raised here.
template <class Work>
auto awayFromTheInterface(Work &&work) -> decltype(work())
{
    const BusyPointer busy;
    std::optional<decltype(work())> result;
    std::exception_ptr error;
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            result.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

bool onInterfaceThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

SClientDataSet::SClientDataSet(QObject *owner)
    : rtl::DataSet(owner)
{
}

SClientDataSet::~SClientDataSet() = default;

ProviderSource *SClientDataSet::remoteServer() const
{
    if (m_sourceIsObject && !m_sourceObject)
        return nullptr; // destroyed since
    return m_source;
}

void SClientDataSet::setRemoteServer(ProviderSource *source)
{
    m_source = source;
    QObject *object = dynamic_cast<QObject *>(source);
    m_sourceIsObject = object != nullptr;
    m_sourceObject = object;
}

void SClientDataSet::setCommandText(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    m_commandText = text;
}

QStringList SClientDataSet::commandTextLines() const
{
    QString text = m_commandText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void SClientDataSet::doOpen()
{
    ProviderSource *source = remoteServer();
    if (!source) {
        if (!m_providerName.isEmpty())
            raise(QStringLiteral("No hay conexión con el servidor de aplicaciones para el proveedor '%1'").arg(m_providerName));
        rtl::DataSet::doOpen(); // an in-memory list
        return;
    }
    if (m_providerName.isEmpty())
        raise(QStringLiteral("Falta el nombre del proveedor"));
    // On the interface thread the fetch and the reading of its packet run
    // away from it, so that a large selection does not freeze the window.
    if (onInterfaceThread()) {
        if (std::function<QByteArray()> fetch = source->fetchPacketWork(m_providerName, m_commandText, params().items())) {
            rtl::StoredPacket data = awayFromTheInterface([&fetch] { return rtl::readStoredPacket(fetch()); });
            assignData(data.fields, std::move(data.rows));
            return;
        }
    }
    const QByteArray packet = source->fetchPacket(m_providerName, m_commandText, params().items());
    rtl::StoredPacket data = rtl::readStoredPacket(packet);
    assignData(data.fields, std::move(data.rows));
}

void SClientDataSet::refresh()
{
    checkActive();
    checkBrowseMode();
    const int position = recNo();
    close();
    open();
    if (position > 0)
        setRecNo(position);
}

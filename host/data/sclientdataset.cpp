#include "host/data/sclientdataset.h"

#include "host/session/esperaservidor.h"
#include "platform/data/datapacket.h"
#include "platform/rpc/errortext.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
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

bool sameFields(const QVector<rtl::FieldDef> &a, const QVector<rtl::FieldDef> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].size != b[i].size)
            return false;
    return true;
}

bool onInterfaceThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Parts read off the interface thread, waiting for it to take them. The
// reader waits while a few are waiting, so that a busy interface holds up
// the fetch (and through the transport the server) instead of filling
// memory.
struct PartQueue
{
    static constexpr size_t MaxWaiting = 2;
    std::mutex mutex;
    std::condition_variable room;
    std::deque<std::optional<rtl::DataPacket>> parts; // none: start again
    bool stopped = false;

    void stop()
    {
        {
            const std::lock_guard lock(mutex);
            stopped = true;
            parts.clear();
        }
        room.notify_all();
    }
};

// Raised in the reader to end a fetch that the interface gave up.
struct FetchStopped
{};

} // namespace

SClientDataSet::SClientDataSet(QObject *owner) : rtl::DataSet(owner) {}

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
    // On the interface thread the fetch and the reading of its packets run
    // away from it, so that a large selection does not freeze the window;
    // the rows show as each part arrives.
    if (onInterfaceThread()) {
        std::function<void()> cancel;
        if (auto work = source->fetchPartsWork(m_providerName, m_commandText, params().items(), cancel)) {
            receiveParts(work, cancel);
            return;
        }
    }
    const QByteArray packet = source->fetchPacket(m_providerName, m_commandText, params().items());
    rtl::StoredPacket data = rtl::readStoredPacket(packet);
    assignData(data.fields, std::move(data.rows));
}

// The work runs on a thread of its own and reads each part there, while this,
// the interface thread, keeps painting and running its timers and takes the
// parts as they come, with the busy pointer shown; user input waits for a
// moment, then the wait window (EsperarServidor) is all it reaches, and its
// button gives the fetch up.
void SClientDataSet::receiveParts(const std::function<void(const ProviderSource::PacketPart &)> &work,
                                  const std::function<void()> &cancel)
{
    const BusyPointer busy;
    PartQueue queue;
    std::exception_ptr readError, takeError;
    bool anyPart = false;
    QObject relay; // queued calls to it run on this thread
    const auto takeWaiting = [&] {
        for (;;) {
            std::optional<rtl::DataPacket> part;
            {
                const std::lock_guard lock(queue.mutex);
                if (queue.parts.empty())
                    return;
                part = std::move(queue.parts.front());
                queue.parts.pop_front();
            }
            queue.room.notify_one();
            try {
                if (!part) {
                    // From the first rows again: those taken go.
                    anyPart = false;
                    if (active())
                        close();
                    m_partRowCount = 0;
                    continue;
                }
                anyPart = true;
                takePart(std::move(*part));
            } catch (...) {
                takeError = std::current_exception();
                queue.stop();
                return;
            }
        }
    };
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work([&](QByteArray bytes) {
                std::optional<rtl::DataPacket> part;
                if (!bytes.isEmpty())
                    part = rtl::readDataPacket(bytes);
                bytes = QByteArray();
                std::unique_lock lock(queue.mutex);
                queue.room.wait(lock, [&] { return queue.stopped || queue.parts.size() < PartQueue::MaxWaiting; });
                if (queue.stopped)
                    throw FetchStopped();
                queue.parts.push_back(std::move(part));
                lock.unlock();
                QMetaObject::invokeMethod(&relay, takeWaiting, Qt::QueuedConnection);
            });
        } catch (const FetchStopped &) {
        } catch (...) {
            readError = std::current_exception();
        }
    }));
    m_partRowCount = 0;
    thread->start();
    const bool cancelled = EsperarServidor(*thread, [&] {
        queue.stop();
        if (cancel)
            cancel();
    });
    // A loop that returns early (the application is quitting) does not take
    // the parts: they are taken here until the reader ends.
    while (!thread->wait(QDeadlineTimer(20)))
        if (!takeError)
            takeWaiting();
    if (!takeError)
        takeWaiting();
    m_fetching = false;
    if (cancelled || takeError || readError || !anyPart) {
        // No half selection: what arrived goes with the failure.
        close();
        if (cancelled)
            rtl::rpc::raiseCancelled();
        if (takeError)
            std::rethrow_exception(takeError);
        if (readError)
            std::rethrow_exception(readError);
        raise(QStringLiteral("El servidor de aplicaciones no envió los datos del proveedor '%1'").arg(m_providerName));
    }
}

void SClientDataSet::takePart(rtl::DataPacket part)
{
    if (!active()) {
        // The first part gives the fields; the dataset browses from then on.
        assignData(part.fields, std::move(part.rows));
        m_partRowCount = storedRowCount();
        const QVector<rtl::FieldDef> mine = fieldDefs();
        m_partColumns.fill(-1, mine.size());
        m_partsMapped = mine.size() != part.fields.size();
        for (int i = 0; i < mine.size(); ++i) {
            for (int j = 0; j < part.fields.size(); ++j)
                if (part.fields[j].name.compare(mine[i].name, Qt::CaseInsensitive) == 0) {
                    m_partColumns[i] = j;
                    break;
                }
            const int j = m_partColumns[i];
            const bool narrower = mine[i].size > 0 && rtl::isStringType(mine[i].type) && mine[i].type != rtl::FieldType::Memo
                                  && mine[i].type != rtl::FieldType::WideMemo && j >= 0 && part.fields[j].size > mine[i].size;
            m_partsMapped = m_partsMapped || j != i || part.fields[j].type != mine[i].type || narrower;
        }
        m_partFields = part.fields;
        m_fetching = true;
        setState(rtl::DataSetState::Browse);
        return;
    }
    if (!sameFields(part.fields, m_partFields))
        raise(
            QStringLiteral("Los datos del proveedor '%1' llegaron con campos distintos de una parte a otra").arg(m_providerName));
    std::vector<rtl::DataRow> rows;
    if (!m_partsMapped) {
        rows = std::move(part.rows);
    } else {
        rows.reserve(part.rows.size());
        for (size_t r = 0; r < part.rows.size(); ++r) {
            const rtl::DataRow &in = part.rows[r];
            rtl::DataRow out(fieldCount());
            for (int i = 0; i < fieldCount(); ++i) {
                const int j = m_partColumns.value(i, -1);
                if (j < 0 || j >= in.size() || in[j].isEmptyOrNull())
                    continue;
                const rtl::Field *f = field(i);
                try {
                    out[i] =
                        f->dataType() == part.fields[j].type && !rtl::isStringType(f->dataType()) ? in[j] : f->convert(in[j]);
                } catch (const rtl::Exception &e) {
                    raise(QStringLiteral("El valor de la fila %1 no sirve para el campo '%2': %3")
                              .arg(m_partRowCount + qsizetype(r) + 1)
                              .arg(f->fieldName(), e.message()));
                }
            }
            rows.push_back(std::move(out));
        }
    }
    m_partRowCount += int(rows.size());
    appendData(std::move(rows));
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

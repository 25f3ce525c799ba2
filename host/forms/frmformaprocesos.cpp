/*
 * Builds the base process window and runs its session with the application server. The constructor
 * creates the widgets, the datasets and the layouts; FormCreate then takes the steps that can
 * fail: it copies the session globals, opens the connection, logs in without a company, fills the
 * company box and runs the change handler for the selected one. After that, each change in the box
 * goes to cmbEmpresaChange, which logs in again if the session belongs to another company. These
 * steps share the session globals, the application tag and m_loginCompany, so their order matters.
 * The remaining methods let a host select, search, run and wait in place of a user.
 */
#include "host/forms/frmformaprocesos.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/forms/glifos.h"
#include "host/forms/qnotas.h"
#include "host/forms/qsdbqbe.h"
#include "host/forms/scrollbox.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/data/datasource.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

const QString TFrmFormaProcesos::ProveedorEmpresas = QStringLiteral("DtsPGnEmpre");

namespace {

// The first IPv4 address of this computer that is not the loopback one.
QString localAddress()
{
    // Stays the result when the interfaces can't be listed or none has another IPv4 address, so
    // the caller never gets an empty text.
    QString found = QStringLiteral("127.0.0.1");
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr, so the pointer is tested before its
        // family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *address = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) && QLatin1String(text) != "127.0.0.1") {
            found = QString::fromLatin1(text);
            break;
        }
    }
    // Both ways out of the loop pass here. The early return above has nothing to free, because a
    // failed getifaddrs hands out no list.
    freeifaddrs(list);
    return found;
}

// Draws the logo in code: a 28 pixel rounded square with a letter, then the name in white on a
// transparent ground, so the name needs a darker surface behind it. The text is measured first
// because it sets the width: a 60 pixel name gives 33 + 60 + 2 = 95 pixels.
QPixmap quelvoLogo()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setBold(true);
    font.setPixelSize(17);
    const QString name = QStringLiteral("Quelvo");
    const int textWidth = QFontMetrics(font).horizontalAdvance(name);
    QPixmap pixmap(33 + textWidth + 2, 34);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xf2, 0xa9, 0x00));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 3, 28, 28), 6, 6);
    QFont letter = font;
    letter.setPixelSize(20);
    p.setFont(letter);
    p.setPen(QColor(0x0d, 0x3b, 0x66));
    p.drawText(QRectF(1, 3, 28, 28), Qt::AlignCenter, QStringLiteral("Q"));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(33, 0, textWidth + 2, 34), Qt::AlignVCenter | Qt::AlignLeft, name);
    return pixmap;
}

QFrame *panel(QWidget *parent, const QString &name, QFrame::Shape shape)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

} // namespace

// The order of the create calls matters: createButtonPanel puts its frames on the surface of
// ScBFrm, and createStatusPanel lays out Panel2 inside PnlFrmPrncpal, all of them made by
// createProcessArea. The connection stays unopened until FormCreate, which can't be called from
// here, since a virtual call in a constructor doesn't reach the override of a derived form.
TFrmFormaProcesos::TFrmFormaProcesos(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmFormaProcesos"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSize(8);
    setFont(tahoma);
    setAutoFillBackground(true);
    resize(698, 530);

    createTitle();
    createCompanySelector();
    createProcessArea();
    createButtonPanel();
    createStatusPanel();
    createDataSets();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(NotasQuelvo);
    layout->addWidget(PnlMenu);
    // The only part with a stretch factor: it gets the height that the fixed strips of 46 and 38
    // pixels leave, 446 of the initial 530.
    layout->addWidget(PnlFrmPrncpal, 1);
}

TFrmFormaProcesos::~TFrmFormaProcesos() = default;

void TFrmFormaProcesos::createTitle()
{
    NotasQuelvo = new TQNotas(this);
    NotasQuelvo->setObjectName(QStringLiteral("NotasQuelvo"));
    NotasQuelvo->setFixedHeight(46);

    PnlQuelvo = new QWidget(NotasQuelvo);
    PnlQuelvo->setObjectName(QStringLiteral("PnlQuelvo"));
    ImgQuelvo = new QLabel(PnlQuelvo);
    ImgQuelvo->setObjectName(QStringLiteral("ImgQuelvo"));
    ImgQuelvo->setPixmap(quelvoLogo());
    auto *logo = new QHBoxLayout(PnlQuelvo);
    logo->setContentsMargins(0, 4, 10, 7);
    logo->addWidget(ImgQuelvo);
    auto *strip = new QHBoxLayout(NotasQuelvo);
    strip->setContentsMargins(0, 0, 0, 0);
    // The stretch takes up the free width and so pushes the logo to the far end of the strip.
    strip->addStretch(1);
    strip->addWidget(PnlQuelvo);
}

void TFrmFormaProcesos::createCompanySelector()
{
    PnlMenu = new QWidget(this);
    PnlMenu->setObjectName(QStringLiteral("PnlMenu"));
    PnlMenu->setFixedHeight(38);

    GridPanel1 = new QWidget(PnlMenu);
    GridPanel1->setObjectName(QStringLiteral("GridPanel1"));
    LblEmpresa = new QLabel(QStringLiteral("&Empresa:"), GridPanel1);
    LblEmpresa->setObjectName(QStringLiteral("LblEmpresa"));
    cmbEmpresa = new QComboBox(GridPanel1);
    cmbEmpresa->setObjectName(QStringLiteral("cmbEmpresa"));
    cmbEmpresa->setMinimumWidth(320);
    cmbEmpresa->setToolTip(QStringLiteral("Empresa sobre la que se ejecuta el proceso"));
    // Lets the label's shortcut, marked by the ampersand, move the focus to the box.
    LblEmpresa->setBuddy(cmbEmpresa);
    LblNitEmpresa = new QLabel(GridPanel1);
    LblNitEmpresa->setObjectName(QStringLiteral("LblNitEmpresa"));
    // At a narrow window the NIT gives way (cut short) before the company's box.
    LblNitEmpresa->setMinimumWidth(1);

    auto *grid = new QGridLayout(GridPanel1);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->addWidget(LblEmpresa, 0, 0);
    grid->addWidget(cmbEmpresa, 0, 1);
    grid->addWidget(LblNitEmpresa, 0, 2);
    // Column 3 is empty and takes the spare width, which keeps the label, the box and the NIT
    // together.
    grid->setColumnStretch(3, 1);

    auto *menu = new QHBoxLayout(PnlMenu);
    menu->setContentsMargins(15, 6, 15, 6);
    menu->addWidget(GridPanel1);

    // The connection exists before the list is filled, so the flag has to hold the handler back
    // while loadCompanies clears and fills the box. The call is virtual, so the override of a
    // derived form runs.
    connect(cmbEmpresa, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_loadingCompanies)
            EjecutarManejador([this] { cmbEmpresaChange(); });
    });
}

void TFrmFormaProcesos::createProcessArea()
{
    PnlFrmPrncpal = new QWidget(this);
    PnlFrmPrncpal->setObjectName(QStringLiteral("PnlFrmPrncpal"));
    Panel2 = new QWidget(PnlFrmPrncpal);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    ScBFrm = new TScrollBox(Panel2);
    ScBFrm->setObjectName(QStringLiteral("ScBFrm"));
    ScBFrm->setTamanoDiseno(QSize(684, 411));

    auto *inner = new QVBoxLayout(Panel2);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(ScBFrm);
}

void TFrmFormaProcesos::createButtonPanel()
{
    QWidget *surface = ScBFrm->Contenido();
    PnlOkCancel = panel(surface, QStringLiteral("PnlOkCancel"), QFrame::StyledPanel);
    PnlOkCancel->setGeometry(172, 328, 341, 50);

    BitBtnAcepta = new QPushButton(Glifo(TGlifo::Procesar), QStringLiteral("&Procesar"), PnlOkCancel);
    BitBtnAcepta->setObjectName(QStringLiteral("BitBtnAcepta"));
    BitBtnAcepta->setToolTip(QStringLiteral("Ejecutar el proceso"));
    BitBtnAcepta->setGeometry(22, 9, 83, 31);

    QSDBQbe1 = new TQSDBQbe(PnlOkCancel);
    QSDBQbe1->setObjectName(QStringLiteral("QSDBQbe1"));
    QSDBQbe1->setGeometry(124, 9, 83, 31);

    Panel3 = panel(surface, QStringLiteral("Panel3"), QFrame::NoFrame);
    // These numbers follow the design size set in createProcessArea: 392 + 19 = 411 and the width
    // is 684, so the strip ends exactly at the lower edge. Change both places together.
    Panel3->setGeometry(0, 392, 684, 19);
    ProgressBar1 = new QProgressBar(Panel3);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(1, 1, 682, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    TAnclas::Anclar(Panel3, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    TAnclas::Anclar(ProgressBar1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
}

void TFrmFormaProcesos::createStatusPanel()
{
    PnlStatus = panel(PnlFrmPrncpal, QStringLiteral("PnlStatus"), QFrame::StyledPanel);
    PnlStatus->setFrameShadow(QFrame::Sunken);
    PnlStatus->setFixedHeight(21);
    LblStatus = new QLabel(PnlStatus);
    LblStatus->setObjectName(QStringLiteral("LblStatus"));
    LblStatus->setMinimumWidth(1); // a long status line is cut short at a narrow window
    auto *status = new QHBoxLayout(PnlStatus);
    status->setContentsMargins(6, 0, 6, 0);
    status->addWidget(LblStatus);

    auto *main = new QVBoxLayout(PnlFrmPrncpal);
    main->setContentsMargins(7, 0, 7, 8);
    main->setSpacing(6);
    // Panel2 gets its place in a layout only here. With its stretch factor it takes the height
    // that the status panel, fixed at 21 pixels, leaves over.
    main->addWidget(Panel2, 1);
    main->addWidget(PnlStatus);
}

void TFrmFormaProcesos::createDataSets()
{
    DCOMCnction = new SDCOMConnection(this);
    DCOMCnction->setObjectName(QStringLiteral("DCOMCnction"));
    // This GUID and the name below are only initial values: connectToServer replaces both before
    // it opens the connection.
    DCOMCnction->setServerGUID(QStringLiteral("{17CD3402-04B1-4A80-95DB-9BACBBD51556}"));
    DCOMCnction->setServerName(QStringLiteral("QBpPdico.QBpPdicoDmr"));

    // Starts without a dataset, and Registros answers 0 until an active one is attached.
    DtsFrm = new rtl::DataSource(this);
    DtsFrm->setObjectName(QStringLiteral("DtsFrm"));

    QryGnEmpre = new SClientDataSet(this);
    QryGnEmpre->setObjectName(QStringLiteral("QryGnEmpre"));
    QryGnEmpre->setRemoteServer(DCOMCnction);
    QryGnEmpre->setProviderName(ProveedorEmpresas);
    // The field pointers are kept as members, so loadCompanies and showCompany read the current
    // row without looking fields up by name.
    QryGnEmpreCOD_EMPR = QryGnEmpre->addField(QStringLiteral("COD_EMPR"), rtl::FieldType::SmallInt, 0, true);
    QryGnEmpreCOD_EMPR->setDisplayLabel(QStringLiteral("Empresa"));
    QryGnEmpreNOM_EMPR = QryGnEmpre->addField(QStringLiteral("NOM_EMPR"), rtl::FieldType::String, 60, true);
    QryGnEmpreNOM_EMPR->setDisplayLabel(QStringLiteral("Nombre Empresa"));
    QryGnEmpreNIT_EMPR = QryGnEmpre->addField(QStringLiteral("NIT_EMPR"), rtl::FieldType::String, 20, true);
    QryGnEmpreNIT_EMPR->setDisplayLabel(QStringLiteral("Nit"));
    QryGnEmpreBMP_REPO = QryGnEmpre->addField(QStringLiteral("BMP_REPO"), rtl::FieldType::Blob);
    QryGnEmpreBMP_REPO->setDisplayLabel(QStringLiteral("Logo"));
    QryGnEmprePAI_EMPR = QryGnEmpre->addField(QStringLiteral("PAI_EMPR"), rtl::FieldType::SmallInt, 0, true);
    QryGnEmprePAI_EMPR->setDisplayLabel(QStringLiteral("País"));
    // Names each field after its dataset and column, for example QryGnEmpreCOD_EMPR, which matches
    // the member that points to it.
    for (rtl::Field *field : QryGnEmpre->fields())
        field->setComponentName(QryGnEmpre->objectName() + field->fieldName());
}

// Each step needs the one before: the login uses the globals and the open connection, and the
// company list is read through that same connection. An exception in one step skips the rest and
// reaches the caller. During the closing handler call m_loginCompany is still 0, so a company with
// any other code gets its own login there.
void TFrmFormaProcesos::FormCreate()
{
    readSessionGlobals();
    connectToServer();
    logIn(false);
    loadCompanies();
    ActualizarEstado();
    if (cmbEmpresa->count() > 0)
        cmbEmpresaChange();
}

// The user and the company lose their outer spaces, so a company made of blanks counts as none.
// The password is taken unchanged, because a space may be part of it.
void TFrmFormaProcesos::readSessionGlobals()
{
    gStCodiUsua = gStParUsu.trimmed();
    gStPassUsua = gStParPas;
    gStCodiEmpr = gStParEmp.trimmed();
    gStDirIP = localAddress();
}

void TFrmFormaProcesos::connectToServer()
{
    // The classic server on the computer of the start-up parameters, or the
    // alternative one on this computer, as the worker's connection does.
    const bool classic = gStProtocolo == QLatin1String("DCOM");
    // Closed first, so that the settings below are made on a closed connection and take effect
    // with the open that follows.
    DCOMCnction->close();
    DCOMCnction->setComputerName(classic ? gStParSrv : QString());
    DCOMCnction->setServerGUID(classic ? gStServerGUID : gStServerGUIDNet);
    DCOMCnction->setServerName(classic ? gStServerName : gStServerNameNet);
    DCOMCnction->setSServerGUID(classic ? QString() : gStServerGUIDNet);
    DCOMCnction->setSServerName(classic ? QString() : gStServerNameNet);
    DCOMCnction->setPublicKeyToken(classic ? QString() : gStPublicKeyToken);
    DCOMCnction->open();
    // The alternative server is opened with an empty computer name, so the protocol and the server
    // name are handed over in a separate call, which needs the open connection. The call gets
    // local copies, so the globals keep their values whatever it does to its arguments.
    if (!classic) {
        QString protocol = gStProtocolo, server = gStParSrv;
        DCOMCnction->appServer().call(QStringLiteral("Set_Appserver"), protocol, server);
    }
}

// Sends the session data in the first argument and reads the reply from the other two after the
// call: args[1] holds the output values and args[2] the error text. The session globals change
// only after the result and the size of the output have been checked, so a refused login leaves
// the previous session number in place.
void TFrmFormaProcesos::logIn(bool forCompany)
{
    qint32 company = 0;
    // An empty company passes and stays 0. The text is checked even when no company will be sent,
    // so a start value such as "12x" is reported before the server is asked.
    if (!gStCodiEmpr.isEmpty() && !rtl::TryStrToInt(gStCodiEmpr, company))
        throw rtl::Exception(QStringLiteral("La empresa de inicio '%1' no es un código de empresa válido.").arg(gStCodiEmpr));
    // With "5" as the start company, the first login sends 0 and the later one from
    // cmbEmpresaChange sends 5.
    if (!forCompany)
        company = 0;
    QVector<rtl::Variant> args{rtl::VarArrayOf({gStAliasCnx, gStCodiUsua, gStPassUsua, gStTipoUsuario, company, gStNombProg,
                                                gStDirIP, gStProtocolo, QStringLiteral("N")}),
                               rtl::VarArrayEmpty(), QString()};
    const qint32 result = DCOMCnction->callMethod(QStringLiteral("ProgramLogin"), args).toInt32();
    if (result != 0)
        throw rtl::Exception(QStringLiteral("Error al iniciar sesión: ") + args[2].toStringOrEmpty());
    // Data out: session number, user code as the server keeps it, user's
    // name and, from servers that send it, the user type.
    const rtl::Variant &out = args[1];
    if (out.arraySize() < 1)
        throw rtl::Exception(QStringLiteral("Error al iniciar sesión: el servidor no devolvió el número de sesión."));
    gInSessionID = out.at(0).toInt32();
    // Records the company that was sent, which cmbEmpresaChange compares with the chosen one to
    // decide on a new login.
    m_loginCompany = company;
    // The user type is the fourth value, so at least four must have arrived. With fewer, the
    // global keeps its value; either way it is sent again with the next login.
    if (out.arraySize() > 3)
        gStTipoUsuario = out.at(3).toStringOrEmpty();
}

// Fills the box and selects the start company, or the first one when none was given. The flag is
// restored on every way out, including the exceptions below.
void TFrmFormaProcesos::loadCompanies()
{
    // Filling the list raises no change event; FormCreate raises one after.
    const QScopedValueRollback<bool> filling(m_loadingCompanies, true);

    QryGnEmpre->close();
    QryGnEmpre->open();
    cmbEmpresa->clear();
    int wanted = -1;
    qint32 start = 0;
    // False for an empty text, which tells "no start company" apart from a code of 0. With start
    // "7" and codes 3, 7 and 9 in the list, wanted becomes 1.
    const bool hasStart = rtl::TryStrToInt(gStCodiEmpr, start);
    for (QryGnEmpre->first(); !QryGnEmpre->eof(); QryGnEmpre->next()) {
        const qint16 code = qint16(QryGnEmpreCOD_EMPR->asInteger());
        // The code is stored as an int, the type that ElegirEmpresa searches for; the text is for
        // display only, such as "7 - Norte".
        cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(code).arg(QryGnEmpreNOM_EMPR->asString().trimmed()), int(code));
        if (hasStart && code == start)
            wanted = cmbEmpresa->count() - 1;
    }
    if (cmbEmpresa->count() == 0)
        throw rtl::Exception(QStringLiteral("El usuario no tiene empresas disponibles."));
    // A start company that is not in the list is refused, never swapped for
    // another one without a word.
    if (hasStart && wanted < 0)
        throw rtl::Exception(QStringLiteral("La empresa %1 no existe o el usuario no tiene acceso a ella.").arg(start));
    cmbEmpresa->setCurrentIndex(wanted >= 0 ? wanted : 0);
}

// The tag and gStCodiEmpr are set before the login because logIn takes the company from the global
// and showCompany takes it from the tag. Going back to the company of the current session skips
// the login but still refreshes the display.
void TFrmFormaProcesos::cmbEmpresaChange()
{
    // The index is -1 while the box is empty, and then there is no code to read.
    if (cmbEmpresa->currentIndex() < 0)
        return;
    const qint16 code = qint16(cmbEmpresa->currentData().toInt());
    Application()->setTag(code);
    gStCodiEmpr = QString::number(code);
    // The server binds a session to its login company: another company
    // needs a login for it.
    if (code != m_loginCompany)
        logIn(true);
    showCompany();
}

// A successful locate also leaves the dataset on the company's row, so its other fields then
// belong to the chosen company. If the dataset is closed or has no such row, the label is cleared
// so that it doesn't go on showing the previous NIT.
void TFrmFormaProcesos::showCompany()
{
    const int code = Application()->Tag();
    if (QryGnEmpre->active() && QryGnEmpre->locate(QStringLiteral("COD_EMPR"), rtl::Variant(qint32(code))))
        LblNitEmpresa->setText(QStringLiteral("Nit: ") + QryGnEmpreNIT_EMPR->asString().trimmed());
    else
        LblNitEmpresa->clear();
    ActualizarEstado();
}

// Builds the whole line again from the globals and the box, so it must be called after any of them
// changes. An empty server name is shown as local.
void TFrmFormaProcesos::ActualizarEstado()
{
    QStringList parts;
    parts << QStringLiteral("Usuario: ") + gStCodiUsua;
    if (cmbEmpresa->currentIndex() >= 0)
        parts << QStringLiteral("Empresa: ") + cmbEmpresa->currentText();
    parts << QStringLiteral("Servidor: ") + (gStParSrv.isEmpty() ? QStringLiteral("local") : gStParSrv);
    parts << QStringLiteral("Sesión: ") + QString::number(gInSessionID);
    LblStatus->setText(parts.join(QStringLiteral("   |   ")));
}

// Negative sizes count as 0, and Qt still keeps the result within the widget's minimum and maximum
// size.
void TFrmFormaProcesos::CambiarTamano(qint32 pInAncho, qint32 pInAlto)
{
    resize(qMax(0, pInAncho), qMax(0, pInAlto));
}

void TFrmFormaProcesos::CambiarAltura(qint32 pInAlto)
{
    resize(width(), qMax(0, pInAlto));
}

QList<qint16> TFrmFormaProcesos::Empresas() const
{
    QList<qint16> codes;
    for (int i = 0; i < cmbEmpresa->count(); ++i)
        codes.append(qint16(cmbEmpresa->itemData(i).toInt()));
    return codes;
}

// The handler isn't called directly: setCurrentIndex emits the change signal, and the connection
// made in createCompanySelector runs it. Choosing the company that is already selected emits
// nothing, so no login follows.
void TFrmFormaProcesos::ElegirEmpresa(qint16 pSmEmpresa)
{
    const int index = cmbEmpresa->findData(int(pSmEmpresa));
    if (index < 0)
        throw rtl::Exception(QStringLiteral("La empresa %1 no está en la lista de empresas.").arg(pSmEmpresa));
    cmbEmpresa->setCurrentIndex(index);
}

void TFrmFormaProcesos::FijarFechaProceso(const QDate &)
{
    throw rtl::Exception(QStringLiteral("Este proceso no tiene fecha de proceso."));
}

void TFrmFormaProcesos::ExportarReporteErrores(const QString &)
{
    throw rtl::Exception(QStringLiteral("Este proceso no tiene reporte de errores."));
}

void TFrmFormaProcesos::BuscarTodo()
{
    QSDBQbe1->BuscarSinDialogo({});
}

void TFrmFormaProcesos::Ejecutar()
{
    // A click on a disabled button does nothing, so the state is tested first to give the host an
    // error instead of a silent return. The ampersand of the shortcut is removed from the name in
    // the message.
    if (!BitBtnAcepta->isEnabled())
        throw rtl::Exception(QStringLiteral("El botón \"%1\" está deshabilitado: no hay registros para procesar.")
                                 .arg(BitBtnAcepta->text().remove(QLatin1Char('&'))));
    BitBtnAcepta->click();
}

void TFrmFormaProcesos::Simular()
{
    throw rtl::Exception(QStringLiteral("Este proceso no ofrece simulación."));
}

QString TFrmFormaProcesos::Reversar(qint32)
{
    throw rtl::Exception(QStringLiteral("Este proceso no ofrece reversar una corrida."));
}

// Checks the state about every 50 ms and runs an event loop in between, so timers, replies and
// repaints go on being handled. The state is tested before the deadline, so a run that ends during
// the last pause counts as finished. The wait can exceed the limit by a pause, or by more if a
// handler takes long. A limit of -1 never expires.
void TFrmFormaProcesos::EsperarFinProceso(int pInMilisegundos)
{
    QDeadlineTimer deadline(pInMilisegundos);
    while (ProcesoEnCurso()) {
        if (deadline.hasExpired())
            throw rtl::Exception(QStringLiteral("El proceso no terminó en %1 segundos.").arg(pInMilisegundos / 1000));
        QEventLoop pause;
        QTimer::singleShot(50, &pause, &QEventLoop::quit);
        // A quitting application runs no nested loop: stop waiting.
        if (pause.exec() < 0)
            throw rtl::Exception(QStringLiteral("La aplicación se está cerrando: se deja de esperar el fin del proceso."));
    }
}

int TFrmFormaProcesos::Registros() const
{
    rtl::DataSet *dataSet = DtsFrm->dataSet();
    return dataSet && dataSet->active() ? dataSet->recordCount() : 0;
}

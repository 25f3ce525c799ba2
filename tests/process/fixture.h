#pragma once

// A reference server on a fresh SQLite database in a temporary installation
// folder, the session globals of a user logged in on it, and the library's
// data module: what the process needs to run in-process.

#include "server/serverfixture.h"

#include "host/data/sclientdataset.h"
#include "host/forms/qsdbqbe.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "library/ugnlibre.h"
#include "platform/ui/appearance.h"
#include "process/dbpdico.h"
#include "process/ubpdico.h"
#include "process/uestproc.h"
#include "server/db/sqlsupport.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace qbptest {

class ProcessServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = std::make_unique<ServerEnv>(Backend::SQLite, loans());
        tune(env->settings);
        server = std::make_unique<qbp::server::rpc::AppServer>(env->settings);
        server->start();
        server->registerIdentities(rtl::wire::serverRegistryPath());
        // Fonts and texts as the plug-in sets them up when it is loaded.
        rtl::ui::setUpAppearance();
        SetUpGlobals();
        DtmGnLibre = new TDtmGnLibre(Application());
    }

    // The start-up parameters and what the base form's login fills.
    static void SetUpGlobals()
    {
        LimpiarGlobalesSesion();
        gStProtocolo = QStringLiteral("DCOM");
        gStAliasCnx = QStringLiteral("QUELVO");
        gStParSrv = QStringLiteral("127.0.0.1");
        gStParUsu = DemoUser;
        gStParPas = DemoPassword;
        gStParEmp = QStringLiteral("1");
        gStServerGUID = ClassicGuid;
        gStServerName = ClassicName;
        gStServerGUIDNet = AltGuid;
        gStServerNameNet = AltName;
        gStPublicKeyToken = AltToken;
        // What the base form's login fills.
        gStCodiUsua = DemoUser;
        gStPassUsua = DemoPassword;
        gStTipoUsuario = QStringLiteral("U");
        gStCodiEmpr = QStringLiteral("1");
        gStDirIP = QStringLiteral("127.0.0.1");
        gStNombProg = QStringLiteral("QBpPdico");
    }

    void TearDown() override
    {
        delete DtmGnLibre;
        DtmGnLibre = nullptr;
        LimpiarGlobalesSesion();
        server.reset();
        env.reset();
    }

    virtual int loans() const { return 300; }
    virtual void tune(qbp::server::config::ServerSettings &) {}

    // A classic connection, opened and logged in; returns the session.
    qint32 conectar(SDCOMConnection &c)
    {
        c.setComputerName(QStringLiteral("127.0.0.1"));
        c.setServerGUID(ClassicGuid);
        c.setServerName(ClassicName);
        c.open();
        return demoLogin(c, QStringLiteral("QBpPdico"));
    }

    // A statement on the server's database, from the test's thread.
    QSqlQuery sql(const QString &text, const QVariantList &values = {}) { return serverSql(*server, text, values); }
    qint64 scalar(const QString &text, const QVariantList &values = {}) { return serverScalar(*server, text, values); }

    std::unique_ptr<ServerEnv> env;
    std::unique_ptr<qbp::server::rpc::AppServer> server;
};

// The process's data module and its form on that server, created as the
// plug-in's entry creates them, at the form's designed size. The progress
// page refreshes at once unless immediateRefresh() says otherwise.
class ProcessFormTest : public ProcessServerTest
{
protected:
    void SetUp() override
    {
        ProcessServerTest::SetUp();
        if (immediateRefresh())
            setEsperaRefresco(0);
        DtmBpPdico = new TDtmBpPdico(Application());
        form = new TFrmBpPdico;
        form->FormCreate();
        form->resize(698, 530);
    }
    void TearDown() override
    {
        LiberarEstado();
        setEsperaRefresco(1500);
        delete form.data();
        delete DtmBpPdico;
        DtmBpPdico = nullptr;
        ProcessServerTest::TearDown();
    }
    virtual bool immediateRefresh() const { return true; }

    void fecha(int y, int m, int d) { ASSERT_NO_THROW(form->FijarFechaProceso(QDate(y, m, d))); }

    QPointer<TFrmBpPdico> form;
};

// The form with a process date of 31 August 2022 on 200 loans, and what
// its tests do as the user does.
class Formulario : public ProcessFormTest
{
protected:
    void SetUp() override
    {
        ProcessFormTest::SetUp();
        fecha(2022, 8, 31);
    }
    int loans() const override { return 200; }

    SClientDataSet &qry() { return *DtmBpPdico->QryBpPdico; }
    void buscar(const QList<TCondicionQbe> &criterios = {}) { form->QSDBQbe1->BuscarSinDialogo(criterios); }
    // Loans of the current company that the selection finds for a process date and months.
    qint64 elegibles(rtl::TDateTime proceso, qint32 meses, const QString &extra = {})
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE PR WHERE PR.COD_EMPR = ? AND PR.EST_PRES IN ('A', 'R')"
                                     " AND PR.FEC_CAPI <= ?")
                          + extra,
                      {Application()->Tag(), qbp::server::db::sqlDateText(TFrmBpPdico::FechaCapitalizacion(proceso, meses))});
    }
    // Clicks the run button as the user does; returns the messages shown.
    QList<TMensaje> correr()
    {
        TCapturaMensajes captura;
        form->BitBtnAcepta->click();
        return captura.Mensajes();
    }
    bool pestanaProgresoVisible() const
    {
        return form->PageControl1->isTabVisible(form->PageControl1->indexOf(form->TabProgreso));
    }
};

} // namespace qbptest

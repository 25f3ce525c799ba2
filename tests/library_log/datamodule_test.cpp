// The module's lifetime and run state.

#include "library/ugnlibre.h"

#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "platform/core/installation.h"
#include "platform/data/dataset.h"

#include <QDir>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Builds a TDtmGnLibre on the stack and checks what construction, destruction and a bare InicLog
// leave behind. The first test takes snapshots of the Qt connection names and the working folder,
// lets the module live in an inner scope, and compares again after its destructor has run. The
// second shows that the client list becomes usable through InicLog alone, with no database
// connected.
TEST(TDtmGnLibre, CreatingAndFreeingOpensNoConnectionAndCreatesNoFile)
{
    QTemporaryDir home;
    // The installation folder is global state, so it points at an empty temporary folder here and
    // is cleared at the end; a file the module created there would show up in the listing.
    rtl::setInstallationDir(home.path());
    const QStringList connectionsBefore = QSqlDatabase::connectionNames();
    const QStringList cwdBefore = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    {
        TDtmGnLibre lib;
        EXPECT_EQ(lib.objectName(), "DtmGnLibre");
        EXPECT_FALSE(lib.DBGnLibre->connected());
        EXPECT_FALSE(lib.CdsRptErrores->active()) << "the list exists only after the first InicLog";
        EXPECT_EQ(QSqlDatabase::connectionNames(), connectionsBefore);

        // Every run field starts zero, empty or false.
        EXPECT_EQ(lib.gSmCodigoEmpresa, 0);
        EXPECT_FALSE(lib.gTxArcErro.isOpen());
        EXPECT_FALSE(lib.gTxArcBand.isOpen());
        EXPECT_FALSE(lib.gBoBanderasAbierto);
        EXPECT_FALSE(lib.gBoIndErro);
        EXPECT_FALSE(lib.gBoArchivoAbierto);
        EXPECT_EQ(lib.gQrTemporalB, nullptr);
        EXPECT_EQ(lib.gDtsProvider, nullptr);
        EXPECT_TRUE(lib.gStCodUsua.isEmpty());
        EXPECT_TRUE(lib.gStCodProg.isEmpty());
        EXPECT_TRUE(lib.gStRptDefinicion.isEmpty());
        EXPECT_TRUE(lib.gStTituloRpt.isEmpty());
        EXPECT_EQ(lib.gDtFecProc, 0);
        EXPECT_EQ(lib.gInRmtLogP, 0);
        EXPECT_EQ(lib.gInRmtThrd, 0);
        EXPECT_TRUE(lib.gDataIB.isEmpty());

        // The direct queries start on the library's own connection.
        for (SQuery *q : {lib.QryInsGnDloge, lib.QryUpdGnDloge, lib.QryGnProgr})
            EXPECT_EQ(q->database(), lib.DBGnLibre) << q->objectName().toStdString();
    }
    // Checked outside the inner scope, so a connection name that the destructor failed to remove
    // would make the lists differ.
    EXPECT_EQ(QSqlDatabase::connectionNames(), connectionsBefore);
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), cwdBefore);
    rtl::setInstallationDir(QString());
}

TEST(TDtmGnLibre, TheArgumentLessInicLogCreatesAndEmptiesTheClientList)
{
    TDtmGnLibre lib;
    lib.InicLog();
    lib.GrabarLogQ2Cli("uno");
    EXPECT_TRUE(lib.gBoIndErro);
    EXPECT_EQ(lib.CdsRptErrores->recordCount(), 1);
    // The second call resets both the error flag and the list, which held one record.
    lib.InicLog();
    EXPECT_FALSE(lib.gBoIndErro);
    EXPECT_EQ(lib.CdsRptErrores->recordCount(), 0);
    EXPECT_FALSE(lib.DBGnLibre->connected());
}

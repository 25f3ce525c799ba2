/*
 * Tests the helpers of TDtmGnLibre and the setup of its data components, with a new module object
 * in each case. The cases work on objects in memory: an ownership tree of named modules and
 * datasets, a grid with columns, and the list of errors kept on the client side. The dataset
 * search depends on the global Application() object, so what a test hangs there must be removed
 * again.
 */
#include "host/data/squery.h"
#include "host/forms/dbgrid.h"
#include "host/session/application.h"
#include "library/ugnlibre.h"
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The new object belongs to owner and is deleted with it, so callers need not free the returned
// pointer.
QObject *module(QObject *owner, const char *name)
{
    auto *m = new QObject(owner);
    m->setObjectName(QString::fromLatin1(name));
    return m;
}

rtl::DataSet *dataSet(QObject *owner, const char *name)
{
    auto *d = new rtl::DataSet(owner);
    d->setObjectName(QString::fromLatin1(name));
    return d;
}

} // namespace

TEST(BuscarDataset, ThroughTheApplicationsComponents)
{
    TDtmGnLibre lib;
    QObject *app = Application();
    // The module is a child of the global application, yet the unique_ptr deletes it at the end of
    // the test together with its dataset. Qt then detaches it from its parent, so later tests do
    // not find it.
    std::unique_ptr<QObject> appModule(module(app, "Dtm_Pagos"));
    rtl::DataSet *own = dataSet(appModule.get(), "QryPagos");
    // A plain QObject, not a dataset, renamed to QryTexto: it exists to be found by name and then
    // fail the cast further down.
    module(appModule.get(), "QryNoDataset")->setObjectName(QStringLiteral("QryTexto"));

    // Owner without an underscore: the same dataset, no search.
    QObject plain;
    plain.setObjectName(QStringLiteral("DtmPagos"));
    rtl::DataSet *unsearched = dataSet(&plain, "QryPagos");
    EXPECT_EQ(lib.BuscarDataset(unsearched), unsearched);

    // Owned by the application's module of that name: found again.
    EXPECT_EQ(lib.BuscarDataset(own), own);

    // A second module of the same name under another owner: the
    // application's one is the answer.
    QObject elsewhere;
    QObject *twin = module(&elsewhere, "DTM_PAGOS");
    // Both names match without regard to case: "DTM_PAGOS" finds Dtm_Pagos and "qrypagos" finds
    // QryPagos. The result is the application's object, not the one passed in.
    EXPECT_EQ(lib.BuscarDataset(dataSet(twin, "qrypagos")), own);
    // Once the module is found, a dataset missing from it gives null, so callers must check. Only
    // when there is no module to search does the argument itself come back.
    EXPECT_EQ(lib.BuscarDataset(dataSet(twin, "QryOtra")), nullptr);
    EXPECT_THROW(lib.BuscarDataset(dataSet(twin, "QryTexto")), rtl::EInvalidCast);

    // No such module in the application, or no owner: the dataset itself.
    QObject *stranger = module(&elsewhere, "Dtm_Nadie");
    rtl::DataSet *lone = dataSet(stranger, "QryPagos");
    EXPECT_EQ(lib.BuscarDataset(lone), lone);
    rtl::DataSet orphan;
    EXPECT_EQ(lib.BuscarDataset(&orphan), &orphan);
}

TEST(NumeroColumna, FirstColumnShowingTheField)
{
    TDtmGnLibre lib;
    TDBGrid grid;
    grid.addColumn(QStringLiteral("cod_pais"));
    grid.addColumn(QStringLiteral("nom_pais"));
    grid.addColumn(QStringLiteral("nom_pais"));
    // Indexes start at 0, and of the two columns showing nom_pais the first wins, so the answer is
    // 1 and not 2.
    EXPECT_EQ(lib.NumeroColumna(grid, QStringLiteral("nom_pais")), 1);
    EXPECT_EQ(lib.NumeroColumna(grid, QStringLiteral("cod_pais")), 0);
    // Unlike the dataset search, this comparison is case-sensitive. A field without a column
    // raises an error instead of returning -1, and so does an empty grid.
    EXPECT_THROW(lib.NumeroColumna(grid, QStringLiteral("NOM_PAIS")), rtl::EListError);
    EXPECT_THROW(lib.NumeroColumna(TDBGrid(), QStringLiteral("cod_pais")), rtl::EListError);
}

TEST(InicLog, CreatesAndEmptiesTheClientSideList)
{
    TDtmGnLibre lib;
    EXPECT_FALSE(lib.CdsRptErrores->active()); // no list before the first InicLog
    EXPECT_FALSE(lib.DBGnLibre->connected());
    // Set beforehand so that the check after InicLog() proves a reset and not merely the initial
    // value.
    lib.gBoIndErro = true;
    lib.InicLog();
    EXPECT_FALSE(lib.gBoIndErro);
    ASSERT_TRUE(lib.CdsRptErrores->active());
    EXPECT_TRUE(lib.CdsRptErrores->isEmpty());
    lib.CdsRptErrores->appendRecord({QStringLiteral("<b>1</b>  uno")});
    lib.gBoIndErro = true;
    lib.gSmCodigoEmpresa = 7;
    // The second call meets a list that is already active and holds a row: it must empty it and
    // clear the flag without touching the company code.
    lib.InicLog();
    EXPECT_TRUE(lib.CdsRptErrores->isEmpty());
    EXPECT_FALSE(lib.gBoIndErro);
    EXPECT_EQ(lib.gSmCodigoEmpresa, 7); // nothing else changes
    EXPECT_EQ(lib.CdsRptErrores->fieldByName(QStringLiteral("TXT_ERRO"))->size(), 1024);
}

TEST(DataComponents, DefinitionsOfTheModule)
{
    TDtmGnLibre lib;
    const QStringList ins = {QStringLiteral("PSM_COD_EMPR"), QStringLiteral("PIN_RMT_LOGP"), QStringLiteral("PST_COD_USUA"),
                             QStringLiteral("PST_COD_PROG"), QStringLiteral("PIN_RMT_THRD")};
    ASSERT_EQ(lib.QryInsGnDloge->params().count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lib.QryInsGnDloge->params().at(i).name(), ins[i]);
    EXPECT_EQ(lib.QryInsGnDloge->params().at(0).dataType(), rtl::FieldType::SmallInt);
    // Collected in field order, so this pins both which columns form the write-back key and their
    // sequence.
    QStringList keys;
    for (const rtl::Field *f : lib.QryInsGnDloge->fields())
        if (f->isKey())
            keys.append(f->fieldName());
    EXPECT_EQ(keys, (QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("RMT_LOGP"), QStringLiteral("COD_USUA"),
                                 QStringLiteral("COD_PROG"), QStringLiteral("RMT_ERRO"), QStringLiteral("RMT_THRD")}));
    // The component name is the dataset's name followed directly by the field's, with no
    // separator.
    EXPECT_EQ(lib.QryInsGnDloge->fieldByName(QStringLiteral("TXT_ERRO"))->componentName(),
              QStringLiteral("QryInsGnDlogeTXT_ERRO"));
    EXPECT_FALSE(lib.QryInsGnDloge->fieldByName(QStringLiteral("TXT_ERRO"))->required());
    EXPECT_EQ(lib.QryUpdGnDloge->params().count(), 7);
    EXPECT_EQ(lib.QryUpdGnDloge->params().at(0).name(), QStringLiteral("PST_TXT_ERRO"));
    EXPECT_EQ(lib.QryUpdGnDloge->params().at(5).dataType(), rtl::FieldType::DateTime);
    // This query has parameters but no predefined fields, in contrast to QryInsGnDloge.
    EXPECT_EQ(lib.QryUpdGnDloge->fieldCount(), 0);
    EXPECT_EQ(lib.QryGnProgr->params().at(0).name(), QStringLiteral("PSTCODPROG"));
    // QryTemporal starts with neither SQL nor a connection, so its user has to supply both,
    // whereas QryGnProgr is already tied to the module's database.
    EXPECT_TRUE(lib.QryTemporal->sql().isEmpty());
    EXPECT_EQ(lib.QryTemporal->database(), nullptr);
    EXPECT_EQ(lib.QryGnProgr->database(), lib.DBGnLibre);
}

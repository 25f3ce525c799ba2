/*
 * Checks how the process form looks on screen: which font faces get drawn, Qt's own texts in
 * Spanish, room for grid titles and labels, and money and dates by locale. Tests read either the
 * form and data module the fixture provides or what setUpAppearance() reports as loaded. The two
 * clipping tests show the form first, because they compare text measured with font metrics against
 * the sizes the widgets really have. The locale test needs no rows, since it hands its values to
 * the formatter beside the field.
 */
#include "fixture.h"

#include "host/forms/dbgrid.h"
#include "platform/core/format.h"
#include "platform/ui/appearance.h"
#include "process/dbpdico.h"
#include "process/ubpdico.h"
#include "process/uestproc.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace {

using qbptest::ProcessFormTest;

class Apariencia : public ProcessFormTest
{
protected:
    bool immediateRefresh() const override { return false; }
    int loans() const override { return 10; }
};

TEST_F(Apariencia, TheLayoutsFontsHaveTheirMetricCompatibleFaces)
{
    struct Case
    {
        const char *family;
        bool bold;
        const char *drawnWith;
    };
    const Case cases[] = {
        {"Tahoma", false, "Tahoma"},
        {"Tahoma", true, "Tahoma"},
        {"Arial", false, "Liberation Sans"},
        {"Arial", true, "Liberation Sans"},
    };
    for (const auto &c : cases) {
        QFont f(QString::fromLatin1(c.family));
        f.setPointSize(8);
        f.setBold(c.bold);
        // QFontInfo tells which face was matched, while QFont only repeats the family asked for.
        // That is how a request for Arial can be seen to end in Liberation Sans.
        EXPECT_EQ(QFontInfo(f).family(), QString::fromLatin1(c.drawnWith)) << c.family << (c.bold ? " bold" : "");
        EXPECT_EQ(QFontInfo(f).bold(), c.bold) << c.family;
        if (c.bold) { // the bold face, not the regular one made heavier
            QFont regular = f;
            regular.setBold(false);
            EXPECT_GT(QFontMetrics(f).horizontalAdvance(QStringLiteral("191 de 1229")),
                      QFontMetrics(regular).horizontalAdvance(QStringLiteral("191 de 1229")))
                << c.family;
        }
    }
    EXPECT_TRUE(QFontInfo(form->LblItemActual->font()).bold());
    EXPECT_EQ(QFontInfo(form->LblItemActual->font()).family(), QStringLiteral("Tahoma"));
    EXPECT_FALSE(rtl::ui::setUpAppearance().fontFiles.isEmpty());
}

TEST_F(Apariencia, QtsOwnButtonsAndDialogsSpeakSpanish)
{
    EXPECT_TRUE(rtl::ui::setUpAppearance().translations.contains(QStringLiteral("qtbase_es")));
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    struct Case
    {
        QDialogButtonBox::StandardButton button;
        const char *text;
    };
    const Case cases[] = {
        {QDialogButtonBox::Cancel, "Cancelar"},
        {QDialogButtonBox::Save, "Guardar"},
    };
    for (const auto &c : cases) {
        // Stops the test before the next line reads the text through a null pointer, should the
        // box lack that button.
        ASSERT_NE(box.button(c.button), nullptr);
        EXPECT_EQ(box.button(c.button)->text(), QString::fromUtf8(c.text));
    }
    // Latin-American words where Spain's differ, and the print dialog's
    // texts the catalogue leaves in English.
    const struct
    {
        const char *context, *source, *text;
    } words[] = {
        {"QFileDialog", "File &name:", "&Nombre de archivo:"},
        {"QFileDialog", "Files of type:", "Archivos de tipo:"},
        {"QPrintSettingsOutput", "Pages", "Páginas"},
    };
    for (const auto &w : words) {
        const QString text = QCoreApplication::translate(w.context, w.source);
        // The first letter is left out so that both "Fichero" and "fichero" are caught, whatever
        // the case.
        EXPECT_FALSE(text.contains(QLatin1String("ichero"))) << text.toStdString();
        // translate() gives back the source text when no catalogue has an entry, so a result equal
        // to the source means the translation is absent.
        EXPECT_NE(text, QString::fromLatin1(w.source)) << w.source;
        if (w.text) {
            EXPECT_EQ(text, QString::fromUtf8(w.text));
        }
    }
}

TEST_F(Apariencia, NoGridTitleIsClippedAtItsColumnsWidth)
{
    // A title wraps at blanks: every line of it fits its column, and the
    // header is tall enough for the tallest title.
    form->show();
    QHeaderView *header = form->DBGrid1->horizontalHeader();
    const QFontMetrics titles(form->DBGrid1->TitleFont());
    // Space a title cannot use: the style's margin on both sides and one pixel more. With a margin
    // of 4 that is 9 pixels, which leaves 51 for text in a column of 60.
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 1;
    int measured = 0;
    for (int c = 0; c < form->DBGrid1->columnCount(); ++c) {
        const int width = form->DBGrid1->columnWidth(c);
        // A hidden column has no width to draw in, so any word of its title would fail the
        // comparison below.
        if (width <= 0 || form->DBGrid1->isColumnHidden(c))
            continue;
        const QString title = form->DBGrid1->Modelo()->headerData(c, Qt::Horizontal).toString();
        // Wrapping breaks at blanks only, so the longest single word decides whether a title can
        // fit the width. Empty parts, from doubled blanks, are dropped.
        for (const QString &word : title.split(u' ', Qt::SkipEmptyParts))
            EXPECT_LE(titles.horizontalAdvance(word) + margins, width)
                << word.toStdString() << " of " << title.toStdString() << " in a column of " << width << " px";
        const QRect wrapped = titles.boundingRect(QRect(0, 0, width - margins, 1000), Qt::TextWordWrap, title);
        EXPECT_LE(wrapped.height(), header->height()) << title.toStdString();
        ++measured;
    }
    // Keeps the test from passing on an empty loop: more than 20 visible columns must have been
    // measured.
    EXPECT_GT(measured, 20);
}

TEST_F(Apariencia, NoLabelIsClippedAtItsWidth)
{
    form->show();
    QCoreApplication::processEvents();
    for (QLabel *label : form->findChildren<QLabel *>()) {
        // A label that wraps may take more lines instead of more width, so its width hint proves
        // nothing about clipping.
        if (label->text().isEmpty() || label->wordWrap())
            continue;
        EXPECT_LE(label->sizeHint().width(), label->width())
            << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\"";
    }
}

TEST_F(Apariencia, TheGridShowsMoneyAndDatesInTheLocalesForms)
{
    // What the grid and the field's display text show, by locale.
    struct Case
    {
        const char *locale;
        const char *money;
        const char *date;
    };
    const Case cases[] = {
        {"es_CO", "$ 2.376.360,00", "24/12/2026"},
        {"en_US", "$2,376,360.00", "12/24/2026"},
        {"de_DE", "2.376.360,00 \u20ac", "24.12.2026"},
    };
    TDtmBpPdico &dm = *DtmBpPdico;
    ASSERT_TRUE(dm.QryBpPdicoVAL_PRES->currency());
    rtl::Field *fecha = dm.QryBpPdico->findField(QStringLiteral("FEC_CAPI"));
    ASSERT_NE(fecha, nullptr);
    for (const auto &c : cases) {
        // Declared inside the loop so that it lives for one pass: both expectations below run
        // under this locale, and the next pass sets up its own.
        const rtl::ScopedFormatSettings local(rtl::FormatSettings::fromLocale(QLocale(QString::fromLatin1(c.locale))));
        EXPECT_EQ(TDataSetModel::TextoCampo(*dm.QryBpPdicoVAL_PRES, rtl::Variant(2376360.0)), QString::fromUtf8(c.money))
            << c.locale;
        EXPECT_EQ(TDataSetModel::TextoCampo(*fecha, rtl::Variant::fromDate(rtl::EncodeDate(2026, 12, 24))),
                  QString::fromUtf8(c.date))
            << c.locale;
    }
}

} // namespace

/*
 * Fits grid titles to their columns by measuring them in the grid's title font. One function
 * widens a proposed width until the longest word fits; the other turns on wrapping and raises the
 * header's minimum height, measuring again when the model is reset or its header data changes.
 * Both subtract or add the same margin, so their results agree.
 */
#include "host/forms/titulosgrid.h"

#include "host/forms/dbgrid.h"
#include "platform/data/datasource.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>

namespace {

// The header's text inset on both sides, and the grid line.
int titleMargin(const TDBGrid &grid)
{
    const QHeaderView *header = grid.horizontalHeader();
    return 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 1;
}

} // namespace

int AnchoTitulo(const TDBGrid &grid, const QString &pStTitulo, int pInAncho)
{
    const QFontMetrics fm(grid.TitleFont());
    int ancho = pInAncho;
    // With a margin of 9, a proposed width of 40 and a longest word of 50 pixels give 59; an empty
    // title returns the proposed width.
    for (const QString &palabra : pStTitulo.split(u' ', Qt::SkipEmptyParts))
        ancho = qMax(ancho, fm.horizontalAdvance(palabra) + titleMargin(grid));
    return ancho;
}

namespace {

void fitHeight(TDBGrid &grid)
{
    const QFontMetrics fm(grid.TitleFont());
    const int margen = titleMargin(grid);
    int alto = fm.height();
    for (int c = 0; c < grid.columnCount(); ++c) {
        const int ancho = grid.columnWidth(c);
        // Such a column, a hidden one of width 0 included, leaves no room to wrap text in.
        if (ancho <= margen)
            continue;
        const QString titulo = grid.model()->headerData(c, Qt::Horizontal).toString();
        alto = qMax(alto, fm.boundingRect(QRect(0, 0, ancho - margen, 1000), Qt::TextWordWrap, titulo).height());
    }
    grid.horizontalHeader()->setMinimumHeight(alto + 4);
}

} // namespace

// The grid must already have its model, because the connections are made to that model object.
void AjustarTitulos(TDBGrid &grid)
{
    grid.horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)
                                                 | Qt::Alignment(Qt::TextWordWrap));
    fitHeight(grid);
    // The titles are the fields' labels once the dataset is open.
    QObject::connect(grid.model(), &QAbstractItemModel::modelReset, &grid, [g = &grid] { fitHeight(*g); });
    QObject::connect(grid.model(), &QAbstractItemModel::headerDataChanged, &grid, [g = &grid] { fitHeight(*g); });
}

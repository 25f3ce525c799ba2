#pragma once

#include <QString>

class TDBGrid;

// Grid titles shown whole at the layout's widths: a title wraps at its
// blanks onto a second line, and only a column narrower than the longest
// word of its title is widened to that word.

// The width at which every word of the title fits a column of the grid.
int AnchoTitulo(const TDBGrid &grid, const QString &pStTitulo, int pInAncho);

// Turns on wrapped titles and makes the header tall enough for the tallest
// of them at the columns' widths.
void AjustarTitulos(TDBGrid &grid);

#pragma once

#include <QIcon>

// Button glyphs of the process forms. Each holds two images, the normal one
// and a grey one for the disabled state, drawn at 16 and 32 pixels.
enum class TGlifo { Buscar, Procesar, Calendario, Errores, Actualizar };

QIcon Glifo(TGlifo pGlifo);

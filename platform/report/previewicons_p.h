#pragma once

#include <QIcon>

namespace rtl::report {

// The preview's toolbar pictures, drawn here so that they look the same on
// every desktop (no icon theme needed).
enum class PreviewIcon {
    Print,
    Open,
    Save,
    Export,
    QuickExport,
    ZoomOut,
    ZoomIn,
    ActualSize,
    PageWidth,
    Find,
    Outline,
    PageSetup,
    Tools,
    Edit,
    First,
    Previous,
    Next,
    Last,
    Close,
};

QIcon previewIcon(PreviewIcon kind);

} // namespace rtl::report

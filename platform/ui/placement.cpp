/*
 * Sizes and positions a window within the screen area left free by panels, centred over its
 * parent's window when that is visible. The size is settled first, because centring depends on it.
 */
#include "platform/ui/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace rtl::ui {

void placeWindow(QWidget &window, const QWidget *parent)
{
    const QWidget *over = parent ? parent->window() : nullptr;
    QScreen *screen = over && over->screen() ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Excludes task bars and docks.
    const QRect area = screen->availableGeometry();
    // Room for the frame the window manager adds.
    const QSize room = (area.size() - QSize(16, 40)).expandedTo(window.minimumSize());
    QSize size = window.size().boundedTo(room);
    if (size != window.size())
        window.resize(size);
    size = window.frameGeometry().size().expandedTo(window.size());
    const QRect on = over && over->isVisible() ? over->frameGeometry() : area;
    QPoint topLeft = on.center() - QPoint(size.width() / 2, size.height() / 2);
    // A QRect's right edge is left + width - 1, hence the + 1. The inner max keeps the upper bound
    // from falling below the lower one, which std::clamp requires: 2000 wide on 0..1919 gives -80,
    // raised to 0, so the left edge stays visible.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    window.move(topLeft);
}

} // namespace rtl::ui

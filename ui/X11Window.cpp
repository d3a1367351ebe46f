/*
 * Rewrites a hidden window's WM_HINTS property on the X server so that its next map asks for the
 * normal state. It reads the nine words, changes only the state field and its flag, and writes all
 * nine back.
 */
#include "ui/X11Window.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>

namespace dirvane::ui {

void forgetIconicStart(QWidget *window)
{
    // A visible window is left alone; without WA_WState_Created, winId() below would create the
    // native window as a side effect.
    if (!window || window->isVisible() || !window->testAttribute(Qt::WA_WState_Created))
        return;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    // WM_HINTS: flags, input, initial_state, icon pixmap, icon window, icon x, icon y, icon
    // mask, window group, each 32 bits.
    constexpr uint32_t stateHint = 1u << 1;
    constexpr uint32_t normalState = 1;
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return;
    // A missing or shorter property leaves zeros here, so the fields it lacks stay unflagged.
    uint32_t hints[9] = {};
    if (reply->format == 32 && reply->type == XCB_ATOM_WM_HINTS) {
        const int length = std::min(xcb_get_property_value_length(reply) / 4, 9);
        std::copy_n(static_cast<const uint32_t *>(xcb_get_property_value(reply)), length, hints);
    }
    std::free(reply);
    if ((hints[0] & stateHint) && hints[2] == normalState)
        return;
    hints[0] |= stateHint;
    hints[2] = normalState;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS,
                        XCB_ATOM_WM_HINTS, 32, 9, hints);
    // xcb buffers requests; the flush sends the change now.
    xcb_flush(connection);
}

} // namespace dirvane::ui

#include "app/HelpLauncher.h"

#include "app/AppStrings.h"
#include "app/DataPaths.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <vector>

#include <signal.h>

namespace kestrune {

namespace {

// GUI thread only, like every command of the main window.
struct ViewerState {
    QString name = QStringLiteral("xchm");
    QString program;   // empty until found
    qint64 pid = 0;    // the viewer last started, 0 for none
    QString book;      // the file it was started with
    std::function<bool(const QUrl&)> browser;
};

ViewerState& viewer() {
    static ViewerState state;
    return state;
}

QString tr(const char* text) {
    return QCoreApplication::translate("AppEngine", text);
}

// Whether process `pid` still runs with `book` among its arguments: a pid alone could
// by now belong to some other program.
bool showsBook(qint64 pid, const QString& book) {
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) return false;
    const QByteArray wanted = QFile::encodeName(book);
    // An argument list is at most a few hundred kilobytes; the read is bounded anyway.
    const QList<QByteArray> arguments = cmdline.read(1 << 20).split('\0');
    return arguments.size() > 1 && arguments.mid(1).contains(wanted);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return result;
}

std::vector<xcb_window_t> windowList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::vector<xcb_window_t> windows;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 16384), nullptr);
    if (reply && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        windows.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return windows;
}

// Raises the shown top-level windows of process `pid` on an X11 display: through the
// window manager where there is one (_NET_ACTIVE_WINDOW), and by restacking them.
// Returns whether one was found.
bool raiseWindowsOf(qint64 pid) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");

    // The window manager's clients, or without one the root's children.
    std::vector<xcb_window_t> candidates = windowList(c, screen->root, atom(c, "_NET_CLIENT_LIST"));
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        candidates.insert(candidates.end(), children, children + xcb_query_tree_children_length(tree));
        free(tree);
    }
    bool found = false;
    constexpr std::size_t kMaxWindows = 4096;
    for (std::size_t i = 0; i < candidates.size() && i < kMaxWindows; ++i) {
        const xcb_window_t w = candidates[i];
        xcb_get_property_reply_t* owner =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = owner && owner->format == 32 && xcb_get_property_value_length(owner) == 4 &&
                          *static_cast<const uint32_t*>(xcb_get_property_value(owner)) == static_cast<uint32_t>(pid);
        free(owner);
        if (!ours) continue;
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (!shown) continue;
        found = true;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = w;
        message.type = active;
        message.data.data32[0] = 2; // from a pager-like tool: the user asked for it
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    xcb_flush(c);
    return found;
}

void openPagesInstead(const QString& pagesPath) {
    ViewerState& state = viewer();
    const QString install = tr("To read the help book itself, install its viewer, the package xchm "
                               "(for example: sudo apt-get install xchm).");
    QString text;
    if (pagesPath.isEmpty()) {
        text = tr("The help book opens in the CHM viewer xchm, which is not installed, and the book's pages "
                  "were not found either.") + QStringLiteral("\n\n") + install;
    } else {
        const QUrl url = QUrl::fromLocalFile(pagesPath);
        const bool opened = state.browser ? state.browser(url) : QDesktopServices::openUrl(url);
        text = opened ? tr("The help book opens in the CHM viewer xchm, which is not installed. Its pages are "
                           "shown in your web browser instead.")
                      : tr("The help book opens in the CHM viewer xchm, which is not installed, and no web browser "
                           "could show its pages (%1).").arg(pagesPath);
        text += QStringLiteral("\n\n") + install;
    }
    QMessageBox::information(QApplication::activeWindow(), QCoreApplication::translate(kMainContext, appName), text);
}

} // namespace

bool HelpLauncher::showHelp(const QByteArray& chmPath) {
    return showHelp(chmPath, helpPagesPath(QCoreApplication::applicationDirPath()));
}

bool HelpLauncher::showHelp(const QByteArray& chmPath, const QString& pagesPath) {
    ViewerState& state = viewer();
    const QString book = QFile::decodeName(chmPath);
    if (showsBook(state.pid, state.book) && state.book == book) {
        if (!raiseWindowsOf(state.pid)) {
            std::fprintf(stderr, "kestrune: the help viewer (process %lld) is already open\n",
                         static_cast<long long>(state.pid));
        }
        return true;
    }
    if (state.program.isEmpty()) state.program = QStandardPaths::findExecutable(state.name);
    if (state.program.isEmpty()) {
        openPagesInstead(pagesPath);
        return true;
    }
    // Detached: the viewer is not the program's child, so it outlives a hidden or
    // closed main window and is never left as a zombie.
    qint64 pid = 0;
    if (QProcess::startDetached(state.program, QStringList{book}, QString(), &pid)) {
        state.pid = pid;
        state.book = book;
    } else {
        std::fprintf(stderr, "kestrune: the help viewer %s cannot be started\n", qPrintable(state.program));
        state.program.clear();
        openPagesInstead(pagesPath);
    }
    return true;
}

void HelpLauncher::setViewerForTesting(const QString& program) {
    ViewerState& state = viewer();
    state.name = program;
    state.program.clear();
    state.pid = 0;
    state.book.clear();
}

void HelpLauncher::setBrowserForTesting(std::function<bool(const QUrl&)> open) {
    viewer().browser = std::move(open);
}

} // namespace kestrune

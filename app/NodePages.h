#pragma once

#include <QList>
#include <QObject>

class QGridLayout;
class QWidget;

namespace kestrune {

struct DisplayContext;
class MaxNodeWidget;
class MinNodeWidget;

// The node panels of the main window's two views: one compact and one full node
// panel per processor node, four to a row in node order, each on its view's page.
// Only the view that is shown refreshes; the load of the whole system, for the
// tray picture, comes from the panels of that view.
class NodePages : public QObject {
    Q_OBJECT
public:
    enum class View { Compact, Full };

    // `window` carries the "Out of memory" box.
    NodePages(DisplayContext* context, QWidget* window);

    // One panel per node of the topology on `page`, in `layout`. When one cannot be
    // made, the box says so and the view keeps the panels made before it.
    void makeCompactNodeWidgets(QWidget* page, QGridLayout* layout);
    void makeFullNodeWidgets(QWidget* page, QGridLayout* layout);

    // The panels of `view` refresh on their own from now on; the other view's stand still.
    void refreshOnly(View view);
    // Every panel of `view` reads its values now.
    void refreshNow(View view);
    // The nodes' average utilizations averaged, as the tray picture takes it: 0
    // without panels, far outside 0..100 before their first refresh.
    int systemLoad(View view) const;

    // In node order; the panels are children of their pages.
    const QList<MinNodeWidget*>& minNodeWidgets() const { return minNodeWidgets_; }
    const QList<MaxNodeWidget*>& maxNodeWidgets() const { return maxNodeWidgets_; }

private:
    DisplayContext* context_;
    QWidget* window_;
    QList<MinNodeWidget*> minNodeWidgets_;
    QList<MaxNodeWidget*> maxNodeWidgets_;
};

} // namespace kestrune

#include "ui/NodePanelParts.h"

#include "cpu/ProcessorModel.h"
#include "cpu/ProgramTexts.h"
#include "ui/DisplayContext.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace kestrune {

std::vector<NodeCore> visibleCores(const NodeInfo& node) {
    std::vector<NodeCore> cores;
    for (std::size_t i = 0; i < node.cores.size(); ++i) {
        if (node.cores[i] != nullptr) cores.push_back({static_cast<int>(i), node.cores[i]});
    }
    return cores;
}

bool nodeHasNorthbridge(const DisplayContext& context) {
    return context.processorFamily > 0x0F;
}

QString nodeToolTip(const DisplayContext& context, const NodeInfo& node) {
    const CoreInfo* first = node.cores.empty() ? nullptr : node.cores.front();
    const std::optional<std::string> brand = context.processorModel->brandString(first);
    // The processor reports bytes, not UTF-8; Latin-1 reads any of them.
    return brand ? QString::fromLatin1(brand->data(), static_cast<qsizetype>(brand->size())) : QString();
}

void showOutOfMemory(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QCoreApplication::translate("QObject", appName), text);
}

} // namespace kestrune

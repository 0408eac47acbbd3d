/*
 * Connects each control's event to its module's handler, always through MainWindow::RunCommand,
 * which ignores the event while another command runs or once the window has closed.
 */
#include "app/Bindings.h"

#include "app/MainWindow.h"
#include "app/handlers/BatchOperation.h"
#include "app/handlers/FilterPass.h"
#include "app/handlers/PictureList.h"

// Each module's handlers, bound to the events of the window's controls.
void BindHandlers(MainWindow& w) {
    const WindowControls& c = w.controls();
    w.BindCommand(c.浏览图片, &ChoosePictureFolder);
    QObject::connect(&w, &MainWindow::pathsDropped, &w, [&w](const QList<QUrl>& urls) {
        // urls can be taken by reference: RunCommand calls the handler, if at all, before this
        // slot returns.
        w.RunCommand([&w, &urls] { ChooseDroppedFolder(w, urls); });
    });
    w.BindCommand(c.按钮_重新获取图片列表, &FillPictureList);
    QObject::connect(c.图片列表, &PictureListView::leftClicked, &w,
                     [&w] { w.RunCommand([&w] { PreviewClickedRow(w); }); });
    w.BindCommand(c.按钮_筛选图片, &RunFilterPass);
    w.BindCommand(c.按钮_执行, &RunBatchOperation);
}

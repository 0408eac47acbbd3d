#pragma once

#include <utility>

#include <QEvent>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include "app/MainWindow.h"

// Records, at every paint of the preview box, the name of the row selected then and the size of
// the picture the box holds.
class PaintWatcher : public QObject {
public:
    explicit PaintWatcher(MainWindow& w) : w_(w) { w.controls().图片框1->installEventFilter(this); }
    QList<std::pair<QString, QSize>> paints;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            paints.append({TextToQString(w_.GetCellText(w_.SelectedRow(), 0)),
                           w_.controls().图片框1->pictureSize()});
        return false;
    }

private:
    MainWindow& w_;
};

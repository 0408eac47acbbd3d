// The preview box: any bytes either show a picture placed inside the box, never enlarged, or
// leave it empty; painting it reads only what was decoded.

#include <QImage>
#include <QPainter>

#include "app/Widgets.h"
#include "fuzz/FuzzSupport.h"
#include "imaging/Decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StartFuzzing(true);
    static PreviewBox* box = [] {
        auto* b = new PreviewBox(nullptr);
        b->resize(256, 160);
        return b;
    }();
    box->setPicture(BytesOf(data, size));
    if (box->hasPicture()) {
        const QRect area = box->contentsRect();
        const QRect drawn = box->pictureRect();
        FUZZ_CHECK(drawn.width() <= box->pictureSize().width());
        FUZZ_CHECK(drawn.height() <= box->pictureSize().height());
        FUZZ_CHECK(drawn.width() <= area.width() && drawn.height() <= area.height());
        FUZZ_CHECK(drawn.left() >= 0 && drawn.top() >= 0);
    }
    QImage canvas(box->size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(0);
    box->render(&canvas);
    box->setPicture(QByteArray()); // stops an animation, frees the picture
    FUZZ_CHECK(!box->hasPicture());
    return 0;
}

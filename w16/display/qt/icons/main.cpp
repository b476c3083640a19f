// w16-icons: writes one icon of a program's resource script as PNG files at the sizes that
// desktops use, for the install tree's icon theme:
//   w16-icons ICON NAME OUTDIR SIZES SCRIPT...   writes OUTDIR/<n>x<n>/apps/NAME.png
// for every n of SIZES (comma-separated, 1 to 1024).
// The 32 x 32 picture is enlarged without blur to the next whole multiple and then reduced
// smoothly, so the small sizes stay readable and the large ones keep their pixels sharp.
#include "w16/display/qt/qt_driver.h"
#include "w16/user/resources.h"

#include <QDir>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char kUsage[] = "usage: w16-icons ICON NAME OUTDIR SIZES SCRIPT...\n";

QImage AtSize(const QImage& icon, int size) {
    int multiple = (size + icon.width() - 1) / icon.width();
    QImage sharp = icon.scaled(icon.width() * multiple, icon.height() * multiple,
                               Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (sharp.width() == size) return sharp;
    return sharp.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    QList<int> sizes;
    for (const QString& word : QString(argv[4]).split(',')) {
        bool number = false;
        int size = word.toInt(&number);
        if (!number || size < 1 || size > 1024) {
            std::fprintf(stderr, "w16-icons: not a size: %s\n%s", word.toLocal8Bit().constData(),
                         kUsage);
            return 2;
        }
        sizes.append(size);
    }
    std::string text;
    for (int i = 5; i < argc; i++) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "w16-icons: cannot read %s\n", argv[i]);
            return 1;
        }
        std::ostringstream part;
        part << in.rdbuf();
        text += part.str() + "\n"; // joined as the build joins them
    }
    w16::Resources resources;
    std::string error;
    if (!w16::ParseResources(text.c_str(), resources, error)) {
        std::fprintf(stderr, "w16-icons: resource script %s\n", error.c_str());
        return 1;
    }
    auto found = resources.icons.find(w16::ResNameOf(argv[1]));
    if (found == resources.icons.end()) {
        std::fprintf(stderr, "w16-icons: no icon %s in the resource script\n", argv[1]);
        return 1;
    }
    QImage icon = w16::qt::IconPicture(found->second);
    for (int size : sizes) {
        QString folder = QString("%1/%2x%2/apps").arg(argv[3]).arg(size);
        QString file = folder + "/" + argv[2] + ".png";
        if (!QDir().mkpath(folder) || !AtSize(icon, size).save(file, "PNG")) {
            std::fprintf(stderr, "w16-icons: cannot write %s\n", file.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}

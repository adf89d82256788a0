// The floor for start_bench: a bare Qt Widgets window of the application's size with one label.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel("Locked"));
    window.resize(1040, 680);
    window.show();
    return QApplication::exec();
}

// Tavrel: the app's process entry.
#include "Tavrel/face/TavrelApp.h"

int main() {
    tavrel::TavrelApp app(tavrel::AppServices::system());
    return app.run();
}

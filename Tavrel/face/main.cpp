// Tavrel: the app's process entry.
#include "Tavrel/face/TavrelApp.h"
#include "platform/units/Lv2Catalog.h"

int main() {
    tavrel::units::preparePluginToolkits();  // before any thread starts
    tavrel::TavrelApp app(tavrel::AppServices::system());
    return app.run();
}

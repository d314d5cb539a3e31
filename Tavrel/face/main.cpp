// Tavrel: the app's process entry.
#include "Tavrel/face/TavrelApp.h"
#include "platform/ui/StartUpHeap.h"

int main() {
    tavrel::ui::beginStartUpHeap();
    tavrel::TavrelApp app(tavrel::AppServices::system());
    return app.run();
}

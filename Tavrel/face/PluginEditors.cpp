#include "Tavrel/face/PluginEditors.h"

#include <SDL.h>

#include "platform/editors/PluginEditor.h"
#include "platform/log/Log.h"

namespace tavrel {

namespace {

// A plug-in UI may make its own GL context current (pugl does, on its own display connection),
// and SDL, believing its context still current, would not make it current again: each use of an
// editor gives the context back to the SDL window that had it.
class KeepGLContext {
public:
    KeepGLContext() : window_(SDL_GL_GetCurrentWindow()), context_(SDL_GL_GetCurrentContext()) {}
    ~KeepGLContext() {
        if (!window_ || !context_) return;
        SDL_GL_MakeCurrent(window_, nullptr);  // SDL skips a switch to what it thinks is current
        SDL_GL_MakeCurrent(window_, context_);
    }
    KeepGLContext(const KeepGLContext&) = delete;
    KeepGLContext& operator=(const KeepGLContext&) = delete;

private:
    SDL_Window* window_;
    SDL_GLContext context_;
};

class HostedEditor final : public UnitEditor {
public:
    explicit HostedEditor(std::unique_ptr<editors::PluginEditor> editor) : editor_(std::move(editor)) {}
    ~HostedEditor() override {
        KeepGLContext keep;
        editor_.reset();
    }
    void idle() override {
        KeepGLContext keep;
        editor_->idle();
    }
    bool closed() const override { return editor_->closed(); }

private:
    std::unique_ptr<editors::PluginEditor> editor_;
};

}  // namespace

RequestEditor pluginEditorRequest(PluginEditorPlace place) {
    return [place](std::shared_ptr<units::AudioUnitV3> unit, const std::string& title, EditorCompletion completion) {
        if (!unit) return completion(nullptr);
        editors::PluginEditor::Opened opened;
        {
            KeepGLContext keep;
            opened =
                editors::PluginEditor::open(std::move(unit), {.parent = place.parent ? place.parent() : std::nullopt,
                                                              .title = title,
                                                              .minWidth = place.minWidth,
                                                              .minHeight = place.minHeight,
                                                              .top = place.top});
        }
        if (!opened.editor) {
            // A unit of another kind simply has no editor; an LV2 one that fails is worth a line.
            if (opened.status != editors::EditorStatus::notLv2) log::line("Editor", opened.reason);
            return completion(nullptr);
        }
        completion(std::make_shared<HostedEditor>(std::move(opened.editor)));
    };
}

}  // namespace tavrel

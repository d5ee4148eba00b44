/*
 * Opens an undecorated, fixed-size GLFW window with an OpenGL 3.0 context and ImGui, and runs the
 * launcher's frame loop. Impl owns every resource and releases them in order in shut_down. open
 * builds them step by step, and at the first failure it returns a text and lets Impl's destructor
 * undo what was done. Each render_frame polls input, applies a pending scale, applies queued keys,
 * drains worker events, draws the view, acts on clicks and swaps. FrameSchedule then decides
 * whether wait_for_next_frame paces at the display's rate, at the progress rate or sleeps until an
 * event.
 */
#include "ui/launcher_window_shell.hpp"

#include "platform/platform.hpp"
#include "qel/version_text.hpp"
#include "ui/background.hpp"
#include "ui/fonts.hpp"
#include "ui/frame_pacer.hpp"
#include "ui/theme.hpp"
#include "ui/window_drawing.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <cmath>
#include <cstdint>
#include <imgui.h>
#include <utility>
#include <vector>

#ifndef GL_CLAMP_TO_EDGE
// Some system OpenGL headers lack this constant; the value is the one the OpenGL specification
// assigns to it.
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace qel::ui {
namespace {

std::string glfw_error_text() {
    const char* description = nullptr;
    // Prefers GLFW's own description of its last error; with none, it names the code, or says
    // "unknown error" when no error is recorded.
    const int code = glfwGetError(&description);
    if (description)
        return description;
    return code == GLFW_NO_ERROR ? "unknown error" : "GLFW error " + std::to_string(code);
}

struct GlfwLibrary {
    // Set only after glfwInit succeeds. Declared before window in Impl, so the library is
    // terminated after the window is destroyed.
    bool initialised = false;
    ~GlfwLibrary() {
        if (initialised)
            glfwTerminate();
    }
};

struct WindowDeleter {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};

// A scale the system reports; anything unusable counts as 1.
float usable_scale(float scale) {
    // A reported 0 or NaN becomes 1, while 1.5 is kept.
    return std::isfinite(scale) && scale >= 0.25f && scale <= 16.0f ? scale : 1.0f;
}

int scaled(int logical, float scale) {
    // Rounds half away from zero: 601 logical pixels at scale 1.5 give 901.5, which becomes 902.
    return static_cast<int>(std::lround(logical * scale));
}

std::optional<Key> key_of(int key, int action, int mods) {
    // Tab also acts on repeat, so holding it walks the focus; every other key counts only on its
    // first press.
    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
        if (key == GLFW_KEY_TAB)
            return (mods & GLFW_MOD_SHIFT) ? Key::ShiftTab : Key::Tab;
    }
    // A held key presses once.
    if (action != GLFW_PRESS)
        return std::nullopt;
    switch (key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        return Key::Enter;
    case GLFW_KEY_SPACE:
        return Key::Space;
    case GLFW_KEY_ESCAPE:
        return Key::Escape;
    default:
        return std::nullopt;
    }
}

// A 2D texture of the current OpenGL context.
class GlTexture {
public:
    // Row alignment 1 matches the tightly packed RGBA rows. Linear filtering lets the picture
    // scale with the window, and the binding is reset to 0 so that later drawing starts from no
    // bound texture.
    explicit GlTexture(const Image& image) {
        glGenTextures(1, &name_);
        glBindTexture(GL_TEXTURE_2D, name_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, image.rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;
    ~GlTexture() { glDeleteTextures(1, &name_); }

    ImTextureID id() const {
        // Carries the GL texture name in ImGui's texture id, which the OpenGL backend binds when
        // drawing.
        return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(name_));
    }

private:
    GLuint name_ = 0;
};

} // namespace

struct LauncherWindowShell::Impl {
    ShellOptions options;
    GlfwLibrary glfw;
    std::unique_ptr<GLFWwindow, WindowDeleter> window;
    ImGuiContext* imgui = nullptr;
    bool glfw_backend = false;
    bool gl_backend = false;
    std::optional<WindowView> view;
    // "background": created by the first frame, released after the window state.
    std::optional<GlTexture> background;
    std::optional<LauncherWindow> state;
    std::optional<PointerInput> pointer;
    std::optional<ImVec2> drag_grab;
    // A layout for the narrowest action panel until the first frame takes the view's own layout.
    WindowLayout layout = window_layout(min_action_panel_width);
    FrameSchedule schedule;
    FramePacer display_pacer;
    // Kept apart from display_pacer so that each schedule keeps its own deadline.
    FramePacer progress_pacer{FramePacer::progress_frame_interval};
    KeyboardFocus focus;
    // Keys typed since the last frame, in order.
    std::vector<Key> keys;
    float scale = 1.0f;
    // Set by the content-scale callback or simulate_scale_change, and applied at the start of the
    // next render_frame, before ImGui begins that frame.
    std::optional<float> new_scale;

    ~Impl() { shut_down(); }

    static Impl& of(GLFWwindow* window) {
        // open sets the user pointer to the Impl before installing any callback that reaches it.
        return *static_cast<Impl*>(glfwGetWindowUserPointer(window));
    }

    void note_look() {
        // An active drag counts as the pointer being down, so a look that changes while the window
        // is dragged keeps the frames paced.
        const ImGuiIO& io = ImGui::GetIO();
        const auto focused = focus.focused();
        schedule.after_frame({state->status(), state->action_button(), io.MousePos.x, io.MousePos.y,
                              io.MouseDown[0] || drag_grab.has_value(),
                              focused ? static_cast<int>(*focused) : -1, focus.frame_visible()});
    }

    // Keys act on the controls as the player saw them, before this frame's worker events.
    void apply_keys() {
        for (Key key : keys) {
            // Tab only moves the focus; Enter or Space returns the focused control, which is
            // pressed as if it were clicked.
            const auto pressed = focus.press(key);
            if (!pressed)
                continue;
            switch (*pressed) {
            case Focusable::ActionButton:
                state->press_action_button();
                break;
            case Focusable::ControlPanel:
            case Focusable::Register:
                options.open_address(view->address_of(*pressed));
                break;
            case Focusable::Close:
                state->request_close();
                break;
            }
        }
        keys.clear();
    }

    // The window's size, its limits and the fonts follow the display's scale.
    void apply_scale(float new_value) {
        scale = new_value;
        const int width = scaled(window_width, scale), height = scaled(window_height, scale);
        // The old limits pin the old size, so they are lifted before resizing and then set to the
        // new size, which keeps the window fixed.
        glfwSetWindowSizeLimits(window.get(), GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE,
                                GLFW_DONT_CARE);
        glfwSetWindowSize(window.get(), width, height);
        glfwSetWindowSizeLimits(window.get(), width, height, width, height);
        // During open the view does not exist yet, and its fonts are built afterwards at this
        // scale.
        if (!view)
            return;
        ImGuiIO& io = ImGui::GetIO();
        // Glyphs are rasterised at a fixed size, so the atlas is rebuilt at the new scale and the
        // backend's font texture is recreated from it.
        io.Fonts->Clear();
        view->rescale(add_fonts(*io.Fonts, scale), scale);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    void shut_down() {
        // The window state goes first, while the context still exists. The context is then made
        // current so that the texture and the GL backend free their objects on it.
        state.reset();
        if (window)
            glfwMakeContextCurrent(window.get());
        background.reset();
        view.reset();
        if (gl_backend)
            ImGui_ImplOpenGL3_Shutdown();
        if (glfw_backend)
            ImGui_ImplGlfw_Shutdown();
        // Each step checks what it releases, and the flags are cleared, so calling close and then
        // the destructor shuts nothing down twice.
        gl_backend = glfw_backend = false;
        if (imgui)
            ImGui::DestroyContext(imgui);
        imgui = nullptr;
        window.reset();
    }

    void paint() {
        int width = 0, height = 0;
        glfwGetFramebufferSize(window.get(), &width, &height);
        glViewport(0, 0, width, height);
        // The theme gives colours from 0 to 255, while OpenGL wants 0 to 1: 255 becomes 1.0 and
        // 128 about 0.502.
        glClearColor(clear_colour.r / 255.0f, clear_colour.g / 255.0f, clear_colour.b / 255.0f,
                     clear_colour.a / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }

    // The shell has no native drag request: the window follows the pointer while the press
    // that started on the title bar is held.
    void follow_drag(bool held) {
        const ImGuiIO& io = ImGui::GetIO();
        // Releasing the press or losing the pointer ends the drag.
        if (!held || !ImGui::IsMousePosValid(&io.MousePos)) {
            drag_grab.reset();
            return;
        }
        if (!drag_grab) {
            // The first held frame only records the grab point; the window moves from the next
            // frame on.
            drag_grab = io.MousePos;
            return;
        }
        // The pointer position is relative to the window, so moving the window by the offset
        // brings the pointer back over the grab point. With a grab at (100,50) and the pointer at
        // (110,52), the window moves 10 right and 2 down.
        const int dx = static_cast<int>(std::lround(io.MousePos.x - drag_grab->x));
        const int dy = static_cast<int>(std::lround(io.MousePos.y - drag_grab->y));
        if (dx == 0 && dy == 0)
            return;
        int x = 0, y = 0;
        glfwGetWindowPos(window.get(), &x, &y);
        glfwSetWindowPos(window.get(), x + dx, y + dy);
    }
};

LauncherWindowShell::LauncherWindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LauncherWindowShell::~LauncherWindowShell() = default;

std::expected<std::unique_ptr<LauncherWindowShell>, std::string>
LauncherWindowShell::open(Sender<GuiCommand> commands, Receiver<WorkerEvent> events,
                          ShellOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    // A caller may supply its own way of opening addresses; otherwise the system browser is used.
    if (!impl->options.open_address)
        impl->options.open_address = [](std::string_view address) {
            platform::open_in_browser(address);
        };

    if (!glfwInit())
        return std::unexpected("Could not initialize the window system: " + glfw_error_text());
    impl->glfw.initialised = true;

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    // The window has no frame, so transparent pixels let the background picture's shape show.
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_FLOATING, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    glfwWindowHint(GLFW_SAMPLES, 0);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    // Sized for the primary monitor, where the system usually places a new window.
    float primary_scale = 1, unused = 1;
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor())
        glfwGetMonitorContentScale(primary, &primary_scale, &unused);
    primary_scale = usable_scale(primary_scale);
    // The title is copied into a std::string to get a null-terminated text for GLFW.
    impl->window.reset(glfwCreateWindow(scaled(window_width, primary_scale),
                                        scaled(window_height, primary_scale),
                                        std::string(window_title).c_str(), nullptr, nullptr));
    if (!impl->window)
        return std::unexpected("Could not create the window: " + glfw_error_text());
    GLFWwindow* window = impl->window.get();
    // Every callback below reaches Impl through this pointer, so it is set before any of them is
    // installed.
    glfwSetWindowUserPointer(window, impl.get());
    glfwMakeContextCurrent(window);
    // Interval 1 asks each swap to wait for the display; where that is not honoured, the
    // FramePacer keeps the pace.
    glfwSwapInterval(1);
    // Where the system placed it decides.
    float scale_x = 1, scale_y = 1;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    // The window's own scale replaces the primary monitor's guess, and apply_scale resizes the
    // window to it.
    impl->apply_scale(usable_scale(scale_x));
    glfwSetWindowContentScaleCallback(
        window, [](GLFWwindow* w, float x, float) { Impl::of(w).new_scale = usable_scale(x); });
    // Installed before the GUI's own, which passes keys on to it.
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
        if (auto typed = key_of(key, action, mods))
            Impl::of(w).keys.push_back(*typed);
    });

    IMGUI_CHECKVERSION();
    impl->imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Nothing is remembered between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    const Fonts fonts = add_fonts(*io.Fonts, impl->scale);
    impl->glfw_backend = ImGui_ImplGlfw_InitForOpenGL(window, true);
    // GLSL 1.30 goes with the OpenGL 3.0 context requested above; the GL backend is set up only
    // when the GLFW one was.
    impl->gl_backend = impl->glfw_backend && ImGui_ImplOpenGL3_Init("#version 130");
    // Returning here destroys impl, whose shut_down undoes the context and backends made so far.
    if (!impl->gl_backend)
        return std::unexpected(std::string("Could not set up OpenGL for the window"));

    impl->view.emplace(fonts, impl->options.web_site_url, impl->scale);
    // A worker event wakes the sleeping window; the hook goes with the window state's receiver,
    // before the window system does.
    events.on_send([] { glfwPostEmptyEvent(); });
    // The window state is built last; having it is what is_open reports, and render_frame draws
    // nothing without it.
    impl->state.emplace(std::move(commands), std::move(events), std::string(build::version_text),
                        impl->options.console);
    return std::unique_ptr<LauncherWindowShell>(new LauncherWindowShell(std::move(impl)));
}

void LauncherWindowShell::run() {
    // render_frame returns false once the window has closed, which ends the loop.
    while (render_frame())
        wait_for_next_frame();
}

NextFrame LauncherWindowShell::next_frame() const {
    return impl_->schedule.next();
}

void LauncherWindowShell::wait_for_next_frame() {
    Impl& s = *impl_;
    switch (s.schedule.next()) {
    case NextFrame::Paced:
        s.display_pacer.wait_for_next_frame();
        break;
    case NextFrame::ProgressPaced:
        // Progress drawn at most this often; each frame shows the latest.
        s.progress_pacer.wait_for_next_frame();
        // The pacer only sets a minimum gap; the frame still waits for input or for a worker
        // event, whose hook posts an empty event.
        glfwWaitEvents();
        break;
    case NextFrame::OnInput:
        glfwWaitEvents();
        break;
    }
}

bool LauncherWindowShell::render_frame() {
    Impl& s = *impl_;
    // After close no frame is drawn.
    if (!s.state)
        return false;
    glfwPollEvents();
    // A scale equal to the current one is dropped without rebuilding the fonts.
    if (s.new_scale && *s.new_scale != s.scale)
        s.apply_scale(*s.new_scale);
    s.new_scale.reset();
    if (!s.background)
        s.background.emplace(background_picture(s.options.console));

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // A simulated pointer replaces what the GLFW backend has just read, before ImGui::NewFrame
    // takes the input.
    if (s.pointer) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = {s.pointer->x, s.pointer->y};
        for (bool& down : io.MouseDown)
            down = false;
        io.MouseDown[0] = s.pointer->left_down;
    }
    ImGui::NewFrame();

    s.apply_keys();
    s.state->drain_events();
    // Follows the button after the events, so a PLAY or RETRY that has just appeared has the focus
    // on the frame that first draws it.
    s.focus.follow(s.state->action_button());
    const auto focus_frame =
        s.focus.frame_visible() ? s.focus.focused() : std::optional<Focusable>();
    // The focus frame is passed only once the keyboard has been used; otherwise the view draws
    // none.
    const FrameInput input = s.view->draw(*s.state, s.background->id(), focus_frame);
    s.layout = s.view->layout();
    if (input.action_clicked)
        s.state->press_action_button();
    if (input.close_clicked)
        s.state->request_close();
    if (input.open_address)
        s.options.open_address(*input.open_address);
    s.follow_drag(input.title_bar_held);

    ImGui::Render();
    s.paint();
    glfwSwapBuffers(s.window.get());

    // The system's close request is always granted.
    if (s.state->close_requested() || glfwWindowShouldClose(s.window.get())) {
        // close releases everything, and no look is noted, so the schedule keeps its last
        // decision.
        close();
        return false;
    }
    // Noted after the swap, so the schedule judges the frame the player now sees.
    s.note_look();
    return true;
}

void LauncherWindowShell::close() {
    impl_->shut_down();
}

bool LauncherWindowShell::is_open() const {
    return impl_->state.has_value();
}

Image LauncherWindowShell::read_pixels() {
    Impl& s = *impl_;
    Image image;
    // Before the first rendered frame, or after close, there is nothing to read and the image
    // stays empty.
    if (!s.window || !ImGui::GetDrawData())
        return image;
    // Paint the last frame again into the back buffer and read that: what was swapped to the
    // screen may be covered or composited.
    s.paint();
    glfwGetFramebufferSize(s.window.get(), &image.width, &image.height);
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    // OpenGL returns rows bottom-up; image row y takes GL row height-1-y, so row 0 is the top row.
    std::vector<std::uint8_t> bottom_up(row * image.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    image.rgba.resize(bottom_up.size());
    for (int y = 0; y < image.height; ++y)
        std::copy_n(&bottom_up[(image.height - 1 - y) * row], row, &image.rgba[y * row]);
    return image;
}

void LauncherWindowShell::simulate_pointer(std::optional<PointerInput> pointer) {
    // Used from the next frame on; none hands the pointer back to the real mouse.
    impl_->pointer = pointer;
}

void LauncherWindowShell::simulate_key(Key key) {
    // Joins the same queue as typed keys, and is applied at the start of the next frame.
    impl_->keys.push_back(key);
}

const KeyboardFocus& LauncherWindowShell::keyboard_focus() const {
    return impl_->focus;
}

float LauncherWindowShell::scale() const {
    return impl_->scale;
}

void LauncherWindowShell::simulate_scale_change(float scale) {
    // Filtered the same way as a scale the system reports, and applied on the next frame.
    impl_->new_scale = usable_scale(scale);
}

WindowPosition LauncherWindowShell::position() const {
    WindowPosition p;
    if (impl_->window)
        glfwGetWindowPos(impl_->window.get(), &p.x, &p.y);
    return p;
}

bool LauncherWindowShell::has_transparent_framebuffer() const {
    return impl_->window &&
           glfwGetWindowAttrib(impl_->window.get(), GLFW_TRANSPARENT_FRAMEBUFFER) == GLFW_TRUE;
}

const WindowLayout& LauncherWindowShell::layout() const {
    return impl_->layout;
}

const LauncherWindow* LauncherWindowShell::state() const {
    return impl_->state ? &*impl_->state : nullptr;
}

} // namespace qel::ui

// Runs the game's test executable on the synthetic cartridge image as a child process, each run in
// a data folder of its own under a virtual display with SDL's dummy audio driver, and collects what
// it wrote: its output, its error stream (event lines) and its frame trace.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vantorelium::scenario {

std::string read_text(const std::filesystem::path& path);
size_t count_of(const std::string& text, const std::string& what);

// The picture the game last handed to the display (the colour image of its previous frame
// record, 320 x 240 RGBA 5-5-5-1), read from guest memory at a chosen frame, as 8-bit RGBA.
struct FramePicture {
    std::string name;  // the cue's
    // The frame it was drawn from (frames counted as the game builds them, from 1).
    size_t frame = 0;
    // The game's state its cue read when it chose that frame, as the cue's `state` names it (empty
    // when the cue names none).
    std::string state;
    uint32_t width = 320, height = 240;
    uint32_t address = 0;  // the colour image's guest address
    std::vector<uint8_t> rgba;
    uint64_t digest = 0;  // of the 16-bit pixels
    // The window's pixels read back from the X server at the same moment (RGB; empty when no X
    // display could be read).
    int window_width = 0, window_height = 0;
    std::vector<uint8_t> window_rgb;

    // A 320 x 240 picture of a framebuffer's 16-bit pixels (guest order), named `name`.
    static FramePicture of_pixels(const std::string& name, const std::vector<uint8_t>& pixels);

    bool blank() const;                      // one colour only
    size_t colours() const;                  // distinct colours
    bool write_png(const std::string& path) const;
    bool write_window_png(const std::string& path) const;
    // Taken at a cue of run_game: the run's seconds, the processor time of the game's threads by
    // thread name (user and system, seconds), the peak resident memory (KiB) and the bytes of
    // output written so far, at that moment.
    double seconds = 0;
    std::vector<std::pair<std::string, double>> thread_cpu;
    long peak_rss_kb = 0;
    size_t out_bytes = 0;

    // The most frequent colours (0xRRGGBB) with their pixel counts, most frequent first.
    std::vector<std::pair<uint32_t, size_t>> common_colours(size_t n) const;
    // Pixels of the rectangle (x, y, width, height; clipped to the picture) whose red, green and
    // blue each lie within `tolerance` of those of `rgb` (0xRRGGBB).
    size_t pixels_near(uint32_t rgb, int x, int y, int width, int height, int tolerance = 8) const;
};

// A frame the game built (counted from 1 in the order it builds them) as the renderer drew it:
// the digest of its picture, read from its framebuffer once its graphics task was reported done
// and while no later task could draw there, and the digest of what the game handed the renderer
// for it (its display list, its segment-2 block and its vertex pool), read after the frame was
// built and before the next one opened. Either is missing when the harness found no moment to
// read it: it looks about every millisecond, with the game stopped to read.
struct ShownFrame {
    size_t frame = 0;
    uint32_t address = 0;             // the framebuffer's guest address (with the picture)
    std::optional<uint64_t> picture;  // of the 16-bit pixels, as FramePicture's digest
    std::optional<uint64_t> input;
    std::vector<uint8_t> pixels;      // the 16-bit pixels the digest is of (guest order)
};

struct GameRun {
    bool ended_by_itself = false;  // the game ended before the test stopped it
    int status = 0;
    size_t frames = 0;             // game frames traced
    double seconds = 0;
    long peak_rss_kb = 0;
    std::string out, err, trace;
    size_t gameplay_frames = 0;    // frames in which player 1 played steps
    // Processor time (user and system, seconds) of the game's threads by thread name, read just
    // before the test stopped it (empty when the game ended by itself).
    std::vector<std::pair<std::string, double>> thread_cpu;
    std::vector<FramePicture> pictures;
    std::vector<ShownFrame> shown;           // with GameRunOptions::shown_frames, by frame
    // The lines of the diagnostics files the run wrote in its data folder (folder/data/diagnostics).
    std::string diagnostics;
    // How often the test stopped the game to read its memory, and for how long in all (seconds).
    size_t stops = 0;
    double stopped_seconds = 0;
    // The cue still waited for when the run ended (empty when every cue was taken): its name, how
    // often it was looked at and how often it held.
    std::string cue_waited;
    // Frames the cues or the session's looks passed over because their record got another
    // framebuffer before their picture could be read (each printed when it happens).
    size_t frames_skipped = 0;

    // The last event lines and the fatal line, for a run that went wrong.
    std::string report() const;
    // The count of frames skipped as a run's summary line and its report name it.
    std::string skipped_text() const;
};

// Guest words and halfwords of the running game, read while it is stopped.
class GuestPeek {
public:
    virtual ~GuestPeek() = default;
    virtual uint32_t word(uint32_t address) const = 0;
    int16_t half(uint32_t address) const;
    float single(uint32_t address) const;
    // Guest bytes [address, address + size) in guest order (word-aligned); false when unreadable.
    virtual bool bytes(uint32_t address, uint32_t size, std::vector<uint8_t>& out) const;
};

// Which frame a picture read from guest memory belongs to. The game builds frame n in one of its
// two frame records and the next frame in the other; the renderer draws frame n into its record's
// framebuffer once the scheduler takes its task up. Taken right after frame `frame` was built:
// its record, that record's framebuffer and the digest of the display list handed over in it. The
// picture in that framebuffer is frame n's while frame n has been reported done and no later frame
// has been built into the record (the list is still the same).
struct FrameIdentity {
    size_t frame = 0;
    uint32_t record = 0;
    uint32_t colour_image = 0;
    uint64_t list_digest = 0;
};
// Of the frame last built, read with the game held at the start of the next one (`built` frames
// built); empty when its record cannot be read.
std::optional<FrameIdentity> frame_identity(const GuestPeek& guest, size_t built);

// Frames one look (GameSession::look, or a picture cue of run_game) may pass over in all, whatever
// frames came between them, because the game gave their record another framebuffer before their
// picture could be read (a screen setting up its framebuffers): past this many the look fails,
// naming the bound.
inline constexpr size_t kMostFramesSkipped = 4;

// What reading the picture of a frame came to: `read` (its 16-bit pixels in `pixels`); `skipped`
// when the game gave its record another framebuffer meanwhile, so the frame cannot be judged and
// the next frame whose state holds is looked at; `wrong` when the picture is not that frame's, or
// cannot be read, or the look has skipped more frames than kMostFramesSkipped. `why` says what
// kept it from being read.
enum class PictureRead { read, skipped, wrong };
// The picture of `frame`, read with the game held where `held` frames are built: exactly one more
// than `frame` (the frame after it built, so this one is done; its framebuffer is not drawn over
// before the frame after that). `skipped` counts the frames the look has skipped so far and grows
// with each skip.
PictureRead read_frame_picture(const GuestPeek& guest, const FrameIdentity& frame, size_t held, size_t& skipped,
                               std::vector<uint8_t>& pixels, std::string& why);

// A scene model (the instance the game's scene renderer draws) as the frame just built draws it,
// read with the game held at the start of the next frame: the instance's frame, fade, hidden flag
// and node count, and the commands of its draw in that frame's display list (from the load of its
// projection matrix, whichever of its two buffers, to the end of its node passes; none when the
// frame does not draw it), with the number of triangles among them. `text()` names the screen and
// the scene for a failure message, with what the frame's draws put in view and the last commands.
struct ModelDraw {
    uint32_t instance = 0;
    int32_t frame = 0;
    float fade = 0;
    float root_yaw = 0;  // node 0's angle about y (degrees)
    bool hidden = false;
    uint32_t nodes = 0;
    std::vector<std::pair<uint32_t, uint32_t>> commands;
    size_t triangles = 0;
    // The frame's other model draws (each from its projection load to the end of its passes, in
    // the order drawn, and whether after this one): what they draw can cover this model.
    struct OtherDraw {
        bool after = false;
        bool depth_cleared_before = false;  // the list clears the depth buffer between the draw before it and this one
        std::vector<std::pair<uint32_t, uint32_t>> commands;
    };
    std::vector<OtherDraw> others;
    bool depth_cleared_before = false;  // the same for this draw
    // Where each node's origin lies on the 320 x 240 screen (x, y) and its distance in front of the
    // camera (clip w), through its matrix, the camera matrix and the projection of the buffer drawn.
    std::vector<std::array<float, 3>> node_screen;
    // What the matrix, vertex and light commands among `commands` and the other draws' load, by
    // their address word, as guest memory held it when the draw was read (model_light.h works out
    // the lit faces from it).
    std::map<uint32_t, std::vector<uint8_t>> loads;
    std::string text(const std::string& screen, uint32_t scene_entry, size_t last = 16) const;
};
ModelDraw read_model_draw(const GuestPeek& guest, uint32_t instance);

// The synthetic cartridge's model as a picture shows it within `half` pixels of its root node's
// origin: pixels in the hues of its texture's two colours, yellow (240, 200, 40) and blue (40, 80,
// 220), and of its plain material, red (220, 70, 50), whatever light scales them.
struct ModelPixels {
    int x = 0, y = 0;
    size_t yellow = 0, blue = 0, red = 0;
};
ModelPixels model_pixels(const FramePicture& picture, const ModelDraw& draw, int half);

// Whether `picture` shows the model `draw` read on the screen `screen` (scene `scene_entry`): its
// draw found with triangles, and at least 8 pixels each of the texture's two colours on the
// textured faces the frame's draws leave in view and of the plain material on its plain faces in
// view (model_light.h: model_face_pixels). Empty when it does, else what is missing with the
// draw's text (the screen, the scene, what is in view and the model's last commands). Prints the
// pixel counts.
std::string model_not_shown(const FramePicture& picture, const ModelDraw& draw, const std::string& screen,
                            uint32_t scene_entry);
// Whether it shows it lit as its draw's lights say: model_light.h.

// Pixels within 16 of the root of `draw` (as it was placed when `first` was read) whose colour
// differs between the pictures `first` and `second`: how far the model moved between them.
size_t changed_around(const FramePicture& first, const FramePicture& second, const ModelDraw& draw);

// A moment to read a picture at, chosen by the game's state alone: while the cue waits, the game
// is held at the start of each frame in turn and `when` is read with the frame just built; at the
// first frame where it holds, the picture the renderer drew from that very frame is read (the game
// held again where that frame is done and its framebuffer not drawn over), whatever it shows: the
// test judges it. Cues are taken in order: a cue is looked at once the one before it has been taken.
struct PictureCue {
    std::string name;
    std::function<bool(const GuestPeek&)> when;
    // What of the state `when` read a failure names, read with the frame it chose (the picture's
    // `state`); none when not given.
    std::function<std::string(const GuestPeek&)> state;
    // The frames in a row, the chosen one the last, that `when` must hold for. The window shows a
    // frame's picture a retrace or more after the game has drawn it: a cue whose window is judged
    // too takes a frame whose state held for the frames before it as well.
    size_t frames_in_a_row = 1;
};

struct GameRunOptions {
    size_t frames = 0;                       // stop the game once this many frames are traced
    std::chrono::seconds limit{150};         // or once this much time has passed
    std::vector<std::string> extra_args;     // before the image's path
    std::vector<std::string> extra_env;      // NAME=value, over the inherited environment
    size_t gameplay_frames = 0;              // or once this many gameplay frames are traced
    std::vector<PictureCue> picture_cues;    // and at these moments of the game
    bool qa_controllers = false;             // two virtual controllers (connected, no button held)
    // Follow the first this many frames the game builds as they are drawn and shown (ShownFrame).
    size_t shown_frames = 0;
    // The program that runs the game, with its arguments before the game's path (wine for the
    // Windows build's game); empty to start the game itself. With a runner, the paths the game is
    // given (its image, data folder, trace and actions file) are wine's (Z: is the host's root).
    // Under wine the game runs in the process started, so its memory is read as the Linux game's.
    std::vector<std::string> runner;
};

// The game a scenario program runs and how it is started: `built` (this build's fixture game),
// unless VANTORELIUM_SCENARIO_GAME names another, started through VANTORELIUM_SCENARIO_RUNNER when
// that is set (the Windows build's fixture game under wine).
struct ScenarioGame {
    std::string path;
    std::vector<std::string> runner;
};
ScenarioGame scenario_game(const std::string& built);

// Starts `game` on `image` in `folder` (its data folder is folder/data), waits until the frames are
// traced (or the game ends, or the limit passes), then stops it.
GameRun run_game(const std::string& game, const std::string& image, const std::filesystem::path& folder,
                 const GameRunOptions& options);

// Frames of a trace in which player 1's step count grew.
size_t count_gameplay_frames(const std::string& trace);

// Whether a save container's bytes (or the file at `container`) hold a whole save image that the
// game's own check accepts: its signature and its checksum. The game writes its EEPROM eight bytes
// at a time, so an image caught mid-write holds the start of the new image and the rest of the old.
bool holds_valid_save(const std::string& bytes);
bool holds_valid_save(const std::filesystem::path& container);
// Waits until a file shows up at `path` (such as the game's first save), looking every 0.2 ms;
// false when `most` passed first.
bool wait_for_file(const std::filesystem::path& path, std::chrono::seconds most);

// Changes the save image in the container file `container` as `change` says and writes it back
// with the game's checksum made again, as the game would have written it (a prepared save, such
// as a record of progress a run did not play). False, naming why in `error`, when the file holds
// no valid container or cannot be written.
bool rewrite_save(const std::filesystem::path& container, const std::function<void(std::span<uint8_t, 512>)>& change,
                  std::string& error);

// The trace up to its n-th frame.
std::string first_frames(const std::string& trace, size_t n);

// The lines of `text` that are event lines (a JSON object whose first member is "event").
std::vector<std::string> event_lines(const std::string& text);

// A run's event lines by stream and kind ("out:rsp_task_submit"), each kind's in the order the game
// wrote them, as compact JSON: without the kinds in `left_out` and without the members `varying`
// names for a kind (what follows the wall clock or the host's speed). A line that is not a JSON
// object with a textual "event" goes under "<stream>:unreadable" as it stands.
using EventsByKind = std::map<std::string, std::vector<std::string>>;
EventsByKind events_by_kind(const GameRun& run, const std::map<std::string, std::vector<std::string>>& varying,
                            const std::set<std::string>& left_out);

// Writes the PC options file ("settings.dat") of the data folder `data` as a player leaves it who
// chose the graphics resolution `resolution` (1 "240p" draws the console's 240 lines, 0 "auto"
// the window's height) and kept every other default. False, with the writer's text, on failure.
bool write_settings_with_resolution(const std::filesystem::path& data, int32_t resolution, std::string& error);
// The options file in `data` with its controller layout set to `family` ("keyboard", ...), the
// rest as it was.
bool write_settings_family_override(const std::filesystem::path& data, const std::string& family, std::string& error);

}  // namespace vantorelium::scenario

#include <cstdint>
#include <memory>

namespace vantorelium::scenario {

class SessionMemory;
class FrameHoldControl;

// A game run that a test drives while it runs: it follows the frame trace and the output as they
// grow, appends commands to a QA actions file as a player's tool would (one command at a time,
// each after the previous one's acknowledgement) and can wait for the game to end by itself.
class GameSession {
public:
    // Starts `game` on `image` in `folder` (data folder folder/data) with the QA actions file
    // folder/data/actions.jsonl, created empty, unless `extra_env` names another one.
    GameSession(const std::string& game, const std::string& image, const std::filesystem::path& folder,
                const GameRunOptions& options);
    ~GameSession();  // kills a game still running
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    bool started() const { return pid_ > 0; }
    const std::filesystem::path& data_folder() const { return data_; }
    const std::filesystem::path& actions_path() const { return actions_; }
    int pid() const { return pid_; }

    // Game frames traced so far (reads what the trace gained since the last call).
    size_t frames();
    // Waits until `n` frames are traced; false when the game ended or the time limit passed first.
    // A game held (hold_frame) is let go first.
    bool wait_for_frames(size_t n);
    // Waits for `count` more frames.
    bool wait_frames(size_t count) { return wait_for_frames(frames() + count); }
    // Appends the next command and waits for its acknowledgement; false on no acknowledgement.
    // The front end's main thread applies commands, so a held game acknowledges them too.
    bool send(int port, const std::string& button, bool pressed);
    // Presses a button, keeps it held for `hold` frames, releases it and waits `after` frames, the
    // game running (for the front end's own pages, which take the controller's events as they come;
    // a press the game takes goes through `press`). The game digests the controllers once a frame,
    // from the last controller read (one a retrace), and takes a press in the frame whose digest
    // finds the button held and the one before did not; its repeats start 12 frames in. So the
    // second of two frames traced after the press's acknowledgement digests it held, and the
    // release likewise before the next press.
    bool tap(const std::string& button, size_t hold = 2, size_t after = 3, int port = 0);
    // Appends raw text to the actions file (for malformed commands).
    void append_action_text(const std::string& text);
    // Waits until the game ends by itself (a held game is let go first); false at the time limit.
    bool wait_for_end();
    // Ends the game at once (SIGKILL) and collects what it wrote.
    void kill_now();

    // What the run wrote so far; after the end, everything.
    GameRun result();

    // Guest memory of the running game, read to check what happened (never to steer it): false
    // while it has not been found yet (a search at most once a second) or cannot be read. Read
    // while the game is held, it is the state of the frame held at; else a moment of a running game.
    bool peek_word(uint32_t address, uint32_t& value);
    // A big-endian halfword, and `n` bytes from `address` (none when they cannot all be read).
    bool peek_half(uint32_t address, int16_t& value);
    bool peek_bytes(uint32_t address, uint32_t n, std::vector<uint8_t>& bytes);

    // The frame-by-frame waits. Each holds the game at the start of each frame in turn (no guest
    // code runs while it is held) and gives `when` the state of the frame just built, from the
    // frame held at (when the game is held already) or the next one on, until `when` holds. They
    // fail when the game ended or the time ran out (`most` when not 0, or the session's);
    // look_failure() then says which, with the last frame looked at.
    //
    // hold_frame leaves the game held at the start of the frame after the one where `when` held,
    // until release() or the next call that needs the game to run (a wait for traced frames, a
    // tap, the end): what the test reads meanwhile is that frame's state, and a press given then
    // reaches the game before its next frame.
    bool hold_frame(const std::function<bool(const GuestPeek&)>& when, std::chrono::seconds most = {});
    void release();
    // The frames built where the game is held now; none while it runs.
    std::optional<size_t> held_at() const { return held_at_; }
    // One frame of the game, judged as a whole: the first frame where `when` holds, and the
    // picture the renderer drew from it, read with the game held where that frame has been drawn
    // and its framebuffer not drawn over yet. So what `when` read and the picture belong to one
    // frame however far the renderer lags the game. The picture's `frame` is that frame (counted as
    // the game builds them, from 1). A frame whose record got another framebuffer first cannot be
    // judged: it is passed over (printed, counted in the result's frames_skipped) and the next
    // frame where `when` holds is looked at, up to kMostFramesSkipped in the look. False when the
    // game ended, the time ran out or the frame's picture could not be read (look_failure()). The
    // game stays held at the frame after the one judged.
    bool look(const std::string& name, const std::function<bool(const GuestPeek&)>& when, FramePicture& picture,
              std::chrono::seconds most = {});
    // One press of `button` on `port` as a player gives it: at the first frame where the screen's
    // own state says that it takes the button (`ready`; none for the frame held at now, or the
    // next one), the button goes down while the game is held there and stays down until the
    // game's controller digest of a frame has found it held, comes up (the game held at the frame
    // after) until a digest has found it released, and then the game is held frame by frame until
    // the state the press leads to (`taken`, one that lasts) holds. Never pressed again: a press
    // the screen did not take is a failure (look_failure() names the step, the frame and the
    // button). Counted in presses().
    bool press(const std::string& button, const std::function<bool(const GuestPeek&)>& ready,
               const std::function<bool(const GuestPeek&)>& taken, std::chrono::seconds most = {}, int port = 0);
    const std::string& look_failure() const { return look_failure_; }
    size_t presses() const { return presses_; }

private:
    void collect_exit(int status);
    bool poll_end();
    bool time_left() const;

    std::filesystem::path folder_, data_, actions_;
    int pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::seconds limit_;
    uint64_t next_seq_ = 1;
    size_t frames_ = 0;
    uint64_t trace_read_ = 0;
    std::string trace_tail_;
    double seconds_ = 0;
    std::string image_;
    std::unique_ptr<SessionMemory> memory_;
    std::unique_ptr<FrameHoldControl> hold_;
    std::string look_failure_;
    std::optional<size_t> held_at_;
    size_t presses_ = 0, frames_skipped_ = 0;
};

// The synthetic cartridge's model (the instance whose address the word at `model_word` holds) as the
// picture `name` shows it, judged frame by frame (GameSession::look): the first frame whose draw of
// it puts its texture and its plain material in view, and with `lit` faces towards its light and
// turned away from it (out_of_view: its swing turns the plain side away for part of its loop), and
// where `also` holds (read with the same frame: the screen's own state, other models judged with
// the same picture). The frame is chosen from the draw, never from the picture. `draw` is that
// frame's; an empty picture when the look failed (the failure is printed and in look_failure()).
FramePicture picture_model(GameSession& game, const std::string& name, uint32_t model_word, ModelDraw& draw, bool lit,
                           const std::function<bool(const GuestPeek&)>& also = nullptr);

}  // namespace vantorelium::scenario

namespace vantorelium::scenario {

// One thread of a running process and the processor time the scheduler has given it so far
// (nanoseconds, from /proc/<pid>/task/<tid>/schedstat: finer than the clock ticks of stat).
struct ThreadClock {
    int tid = 0;
    std::string name;
    uint64_t ns = 0;
};
std::vector<ThreadClock> thread_clocks(int pid);

// Whether a thread of the game process is one of the guest's (named "Game Thread" and its id).
bool is_guest_thread(const std::string& name);

// From a boot with a valid save to the main menu taking input, as a player gets there: the logos
// run out; the title takes the confirm button from its 240th retrace on (pressed on the frame whose
// screen clock reaches 250); the menu takes input once its texts have faded in, with the cursor on
// its first item (the game is left held at that frame). The press raises the menu's idle limit to
// 5,400 retraces, so no demonstration starts meanwhile. False when the game ended or the session's
// time ran out first (look_failure() says where).
bool reach_main_menu(GameSession& game);

}  // namespace vantorelium::scenario

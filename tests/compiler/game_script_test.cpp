// The game's own script, resource/main.kelo, read from the repository root
// (the tests' working directory): it must parse and compile without a
// single error, give the host the update and draw it calls on global, call
// the host's natives only from code that runs after they are defined and
// with the argument counts they are bound with, and play through a game as
// the host would run it.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelo/compiler/codegen.h"
#include "kelo/compiler/compile.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/lookup.h"
#include "kelo/lib/system_libs.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/call.h"
#include "kelo/vm/code.h"
#include "tests/compiler/parser_test_support.h"

namespace kelo::test {
namespace {

const char* const kScriptPath = "resource/main.kelo";

std::string read_script() {
  std::ifstream in(kScriptPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string name_of(const Any& v) {
  return is_string(v) ? std::string(string_chars(v), string_length(v)) : std::string();
}

// The name m when v is the send lib.m or the member read lib::m.
std::string lib_member(const Any& v) {
  int32_t tag = node_tag(v);
  if (tag != NODE_SEND && tag != NODE_MEMBER) return {};
  Any object = tree_child(v, 0);
  if (node_tag(object) != NODE_LVAR || name_of(tree_child(object, 0)) != "lib") return {};
  return name_of(tree_child(v, 1));
}

struct NativeUse {
  std::string name;
  uint32_t arguments;
  bool at_top_level;  // outside every function and class body
};

// Every use of a member of lib under v, with the argument count of the call
// it is the callee of (a bare lib.m sends m with none).
void collect_native_uses(const Any& v, bool top_level, std::vector<NativeUse>& out) {
  TreeNode* n = to_tree_node(v);
  if (!n) return;
  int32_t tag = node_tag(v);
  if (tag == NODE_CALL) {
    std::string name = lib_member(tree_child(v, 0));
    if (!name.empty()) {
      out.push_back({name, node_size(tree_child(v, 1)), top_level});
      // The callee is accounted for; its arguments may hold more uses.
      collect_native_uses(tree_child(v, 1), top_level, out);
      collect_native_uses(tree_child(v, 2), top_level, out);
      return;
    }
  } else if (std::string name = lib_member(v); !name.empty()) {
    out.push_back({name, 0, top_level});
    return;
  }
  bool inner = top_level && tag != NODE_FUN && tag != NODE_CLASS;
  for (uint32_t i = 0; i < n->size(); ++i) collect_native_uses(n->items.data[i], inner, out);
}

// A stand-in for the host's side of the natives: it checks every sprite
// against the screen and the two textures and counts the sounds.
struct FakeHost {
  uint32_t frame_sprites = 0;
  uint32_t most_sprites = 0;
  std::vector<std::string> bad_sprites;
  uint32_t hit_sounds = 0;
  uint32_t shot_sounds = 0;
  uint32_t combo_sounds = 0;
  int32_t counters[12] = {};
};
FakeHost g_host;

void fake_sprite_request(const Any&, float x, float y, float z, float w, float h, float u,
                         float v, int32_t slot) {
  ++g_host.frame_sprites;
  // The font is 128 x 32, the sprite sheet 128 x 64.
  float sheet_h = slot == 0 ? 32 : 64;
  // A sprite may hang off an edge of the screen, never lie far outside it.
  bool fits = (slot == 0 || slot == 1) && w > 0 && h > 0 && u >= 0 && v >= 0 &&
              u + w <= 128 && v + h <= sheet_h && z > 0 && z < 1 && x + w > -64 && x < 320 &&
              y + h > -32 && y < 240;
  if (!fits && g_host.bad_sprites.size() < 5) {
    std::ostringstream out;
    out << "(" << x << ", " << y << ", " << z << ", " << w << ", " << h << ", " << u << ", "
        << v << ", " << slot << ")";
    g_host.bad_sprites.push_back(out.str());
  }
}
void fake_play_hit_sound(const Any&) { ++g_host.hit_sounds; }
void fake_play_shot_sound(const Any&) { ++g_host.shot_sounds; }
void fake_play_combo_sound(const Any&) { ++g_host.combo_sounds; }
int32_t fake_key(const Any&, int32_t slot) {
  return slot >= 0 && slot < 12 ? g_host.counters[slot] : 0;
}

// The engine as the host starts it, with files read through the host's
// filesystem library, and the script's text.
class GameScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartupConfig config;
    config.allocator = &allocator_;
    config.filesystem = &filesystem_;
    initialize_engine(config);
    bind_error_messages();
    source_ = read_script();
    ASSERT_FALSE(source_.empty()) << "cannot read " << kScriptPath;
  }
  void TearDown() override {
    uninitialize_engine();
    EXPECT_EQ(allocator_.live_blocks, 0) << "blocks not given back";
    EXPECT_EQ(allocator_.live_bytes, 0) << "bytes not given back";
  }

  CountingAllocator allocator_;
  WinFilesystemLib filesystem_;
  std::string source_;
};

TEST_F(GameScriptTest, ParsesWithoutErrors) {
  Parsed parsed = parse_text(source_);
  for (const std::string& e : parsed.errors) ADD_FAILURE() << e;
  EXPECT_TRUE(parsed.errors.empty());
}

TEST_F(GameScriptTest, DefinesUpdateAndDrawOnGlobal) {
  Any executor = parse_to_executor(source_, false);
  Any statements = tree_child(to_executor(executor)->tree_back(), 0);
  std::set<std::string> defined;
  for (uint32_t i = 0; i < node_size(statements); ++i) {
    Any s = tree_child(statements, i);
    Any target = tree_child(s, 0);
    Any global = tree_child(target, 0);
    if (node_tag(s) == NODE_DEFINE && node_tag(target) == NODE_MEMBER &&
        node_tag(global) == NODE_LVAR && name_of(tree_child(global, 0)) == "global" &&
        node_tag(tree_child(s, 1)) == NODE_FUN) {
      defined.insert(name_of(tree_child(target, 1)));
    }
  }
  EXPECT_EQ(defined, (std::set<std::string>{"draw", "update"}));
}

TEST_F(GameScriptTest, CallsEveryNativeWithItsArgumentCount) {
  // The natives as the host binds them on lib, with their parameter counts.
  const std::map<std::string, uint32_t> natives = {
      {"sprite_request", 8}, {"play_hit_sound", 0}, {"play_shot_sound", 0},
      {"play_combo_sound", 0}, {"key", 1},
  };
  Any executor = parse_to_executor(source_, false);
  std::vector<NativeUse> uses;
  collect_native_uses(to_executor(executor)->tree_back(), true, uses);
  std::set<std::string> used;
  for (const NativeUse& use : uses) {
    auto it = natives.find(use.name);
    if (it == natives.end()) {
      ADD_FAILURE() << "lib." << use.name << " is not a native of the host";
      continue;
    }
    used.insert(use.name);
    EXPECT_EQ(use.arguments, it->second) << "lib." << use.name;
    // The top level runs before the host defines its natives.
    EXPECT_FALSE(use.at_top_level) << "lib." << use.name << " used at the top level";
  }
  EXPECT_EQ(used.size(), natives.size());
}

TEST_F(GameScriptTest, CompilesWithoutErrors) {
  Any code = compile_file(make_string_cstr(kScriptPath));
  if (has_pending_exception()) {
    Any text = value_to_s(take_pending_exception());
    ADD_FAILURE() << std::string(string_chars(text), string_length(text));
  }
  EXPECT_TRUE(is_code(code));
}

// Runs the game as the host does, without a window: the top level first,
// then the natives, then update (with the collector's light step after it)
// and draw once per frame, with a player who starts a game, fires all the
// time and sweeps from side to side, long enough to lose every ship and
// start again.
TEST_F(GameScriptTest, PlaysHeadless) {
  g_host = FakeHost();
  // As the host loads it: compiled from the file and its top level run; the
  // result is the script's Code.
  Any code = load_file(make_string_cstr(kScriptPath));
  auto report = [](const char* what, int frame) {
    if (!has_pending_exception()) return true;
    Any text = value_to_s(take_pending_exception());
    ADD_FAILURE() << what << " at frame " << frame << ": "
                  << std::string(string_chars(text), string_length(text));
    return false;
  };
  ASSERT_TRUE(report("the top level", 0));
  ASSERT_TRUE(is_code(code));

  Class* lib = static_cast<Class*>(engine().lib.object);
  def_native_fun(lib, intern_cstr("sprite_request"), k_undefined, ACCESS_DEFAULT,
                 native_of<fake_sprite_request>());
  def_native_fun(lib, intern_cstr("play_hit_sound"), k_undefined, ACCESS_DEFAULT,
                 native_of<fake_play_hit_sound>());
  def_native_fun(lib, intern_cstr("play_shot_sound"), k_undefined, ACCESS_DEFAULT,
                 native_of<fake_play_shot_sound>());
  def_native_fun(lib, intern_cstr("play_combo_sound"), k_undefined, ACCESS_DEFAULT,
                 native_of<fake_play_combo_sound>());
  def_native_fun(lib, intern_cstr("key"), k_undefined, ACCESS_DEFAULT, native_of<fake_key>());

  Any update = member_by_name(engine().global, intern_cstr("update"));
  Any draw = member_by_name(engine().global, intern_cstr("draw"));
  ASSERT_TRUE(update.truthy());
  ASSERT_TRUE(draw.truthy());
  // The game's state, read from the script's top-level variables.
  auto state = [&code](const char* name) {
    Any v = member_by_name(code, intern_cstr(name));
    return v.is_int() ? v.i : -1;
  };
  std::vector<int32_t> modes = {state("mode")};
  int32_t best_wave = 0;
  for (int frame = 0; frame < 4000; ++frame) {
    // Left and Right in turn, each long enough to cross the screen; Z
    // held from frame 30 on, let go now and then so that a fresh press can
    // start a new game.
    bool left = frame / 130 % 2 == 0;
    g_host.counters[2] = left ? g_host.counters[2] + 1 : 0;
    g_host.counters[3] = left ? 0 : g_host.counters[3] + 1;
    g_host.counters[4] = frame >= 30 && frame % 200 != 199 ? g_host.counters[4] + 1 : 0;
    call0(update);
    if (!report("update", frame)) break;
    gc_light_step();
    g_host.frame_sprites = 0;
    call0(draw);
    if (!report("draw", frame)) break;
    g_host.most_sprites = std::max(g_host.most_sprites, g_host.frame_sprites);
    if (state("mode") != modes.back()) modes.push_back(state("mode"));
    best_wave = std::max(best_wave, state("wave"));
  }
  for (const std::string& s : g_host.bad_sprites) ADD_FAILURE() << "sprite off its sheet " << s;
  EXPECT_LE(g_host.most_sprites, 1024u) << "the renderer's limit";
  EXPECT_GT(g_host.shot_sounds, 0u);
  EXPECT_GT(g_host.hit_sounds, 0u);
  EXPECT_GT(g_host.combo_sounds, 0u);
  // Title, a game, game over, and a new game started from it.
  modes.resize(4);
  EXPECT_EQ(modes, (std::vector<int32_t>{0, 1, 2, 1}));
  EXPECT_GE(best_wave, 3) << "every kind of raider has come";
}

}  // namespace
}  // namespace kelo::test

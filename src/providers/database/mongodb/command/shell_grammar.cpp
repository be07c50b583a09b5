#include "providers/database/mongodb/command/shell_grammar.h"

#include <fmt/format.h>

#include <tao/pegtl.hpp>
#include <vector>

#include "providers/database/mongodb/command/attempt_recorder.h"

namespace quillmere {
namespace {

namespace pg = tao::pegtl;

using Input = pg::memory_input<pg::tracking_mode::lazy, pg::eol::lf_crlf>;

struct ParseState {
  std::vector<ShellPair> pairs;
  AttemptRecorder* recorder = nullptr;  // only on the second run of a failed parse
  std::size_t depth = 0;
};

std::size_t offset_of(const Input& in) { return static_cast<std::size_t>(in.current() - in.begin()); }

// Thrown where an object, array or constructor call would nest one level beyond the limit.
struct NestingLimitReached {
  std::size_t position;
};

// A rule that leaves a pair and is reported to the recorder carries its ShellRule.
#define QM_SHELL_RULE(name, ...)                        \
  struct name : __VA_ARGS__ {                           \
    static constexpr ShellRule kRule = ShellRule::name; \
  }

// Matches its rules in sequence with the plain control: nothing inside a token leaves a pair or
// reaches the recorder, only the token's own attempt does.
template <typename... Rules>
struct token {
  using rule_t = token;
  using subs_t = pg::type_list<Rules...>;
  template <pg::apply_mode A, pg::rewind_mode M, template <typename...> class Action,
            template <typename...> class Control, typename ParseInput, typename... States>
  static bool match(ParseInput& in, States&&... st) {
    return pg::match<pg::seq<Rules...>, A, M, Action, pg::normal>(in, st...);
  }
};

// The inside of an object, array or call, one level deeper; entered just after the opening
// bracket or parenthesis, which is where a too-deep level is reported.
template <typename... Rules>
struct deeper {
  using rule_t = deeper;
  using subs_t = pg::type_list<Rules...>;
  template <pg::apply_mode A, pg::rewind_mode M, template <typename...> class Action,
            template <typename...> class Control, typename ParseInput>
  static bool match(ParseInput& in, ParseState& state) {
    if (state.depth == kShellNestingLimit) throw NestingLimitReached{offset_of(in) - 1};
    ++state.depth;
    const bool matched = pg::match<pg::seq<Rules...>, A, M, Action, Control>(in, state);
    --state.depth;
    return matched;
  }
};

// Silent trivia: never a pair, never reported.
struct WHITESPACE : pg::one<' ', '\t', '\r', '\n'> {};
struct COMMENT : pg::sor<pg::seq<pg::two<'/'>, pg::star<pg::not_one<'\n'>>>,
                         pg::seq<TAO_PEGTL_STRING("/*"), pg::until<TAO_PEGTL_STRING("*/")>>> {};
struct skip_trivia : pg::seq<pg::star<WHITESPACE>, pg::star<COMMENT, pg::star<WHITESPACE>>> {};

// A sequence of a plain rule: trivia between consecutive items, never before the first or after
// the last; the repetitions skip trivia between their rounds too.
template <typename... Rules>
struct tseq;
template <typename Rule>
struct tseq<Rule> : pg::seq<Rule> {};
template <typename Rule, typename... Rules>
struct tseq<Rule, Rules...> : pg::seq<Rule, skip_trivia, tseq<Rules...>> {};
template <typename... Rules>
struct topt : pg::opt<tseq<Rules...>> {};
template <typename... Rules>
struct tstar : pg::opt<tseq<Rules...>, pg::star<skip_trivia, tseq<Rules...>>> {};
template <typename... Rules>
struct tplus : pg::seq<tseq<Rules...>, pg::star<skip_trivia, tseq<Rules...>>> {};

// Unreported twins of rules used inside tokens.
struct ident_char : pg::sor<pg::alnum, pg::one<'$', '_'>> {};
struct ident_raw : pg::seq<pg::sor<pg::alpha, pg::one<'$', '_'>>, pg::star<ident_char>> {};
struct escape : pg::seq<pg::one<'\\'>, pg::any> {};

QM_SHELL_RULE(EOI, pg::eof);
QM_SHELL_RULE(ident, token<ident_raw>);
QM_SHELL_RULE(bare_ident, token<ident_raw>);
QM_SHELL_RULE(collection, token<ident_raw, pg::star<pg::one<'.'>, ident_raw, pg::at<pg::one<'.'>>>>);
QM_SHELL_RULE(new_kw, token<TAO_PEGTL_STRING("new"), pg::not_at<ident_char>>);
QM_SHELL_RULE(number,
              token<pg::opt<pg::one<'-'>>, pg::plus<pg::digit>, pg::opt<pg::one<'.'>, pg::plus<pg::digit>>,
                    pg::opt<pg::one<'e', 'E'>, pg::opt<pg::one<'+', '-'>>, pg::plus<pg::digit>>>);
QM_SHELL_RULE(boolean,
              token<pg::sor<TAO_PEGTL_STRING("true"), TAO_PEGTL_STRING("false")>, pg::not_at<ident_char>>);
QM_SHELL_RULE(null, token<TAO_PEGTL_STRING("null"), pg::not_at<ident_char>>);
QM_SHELL_RULE(dq_inner, token<pg::star<pg::sor<escape, pg::not_one<'"', '\\'>>>>);
QM_SHELL_RULE(sq_inner, token<pg::star<pg::sor<escape, pg::not_one<'\'', '\\'>>>>);
QM_SHELL_RULE(
    string,
    pg::sor<pg::seq<pg::one<'"'>, dq_inner, pg::one<'"'>>, pg::seq<pg::one<'\''>, sq_inner, pg::one<'\''>>>);
QM_SHELL_RULE(regex_body, token<pg::plus<pg::sor<escape, pg::not_one<'/', '\\'>>>>);
QM_SHELL_RULE(regex_flags, token<pg::star<pg::alpha>>);
QM_SHELL_RULE(regex, pg::seq<pg::one<'/'>, regex_body, pg::one<'/'>, regex_flags>);

struct value;
struct args;
QM_SHELL_RULE(key, pg::sor<string, ident>);
QM_SHELL_RULE(pair, tseq<key, pg::one<':'>, value>);
QM_SHELL_RULE(object, pg::seq<pg::one<'{'>, deeper<skip_trivia, tseq<topt<pair, tstar<pg::one<','>, pair>>,
                                                                     pg::opt<pg::one<','>>, pg::one<'}'>>>>);
QM_SHELL_RULE(array, pg::seq<pg::one<'['>, deeper<skip_trivia, tseq<topt<value, tstar<pg::one<','>, value>>,
                                                                    pg::opt<pg::one<','>>, pg::one<']'>>>>);
QM_SHELL_RULE(call, pg::seq<tseq<pg::opt<new_kw>, ident, pg::one<'('>>,
                            deeper<skip_trivia, tseq<pg::opt<args>, pg::one<')'>>>>);
QM_SHELL_RULE(value, pg::sor<object, array, call, regex, string, number, boolean, null, bare_ident>);
QM_SHELL_RULE(args, tseq<value, tstar<pg::one<','>, value>, pg::opt<pg::one<','>>>);
QM_SHELL_RULE(method_call, tseq<ident, pg::one<'('>, pg::opt<args>, pg::one<')'>>);
QM_SHELL_RULE(
    dotted,
    tseq<pg::one<'.'>, topt<collection, pg::one<'.'>>, method_call, tstar<pg::one<'.'>, method_call>>);
QM_SHELL_RULE(bracket_coll, tseq<pg::one<'['>, string, pg::one<']'>, tplus<pg::one<'.'>, method_call>>);
QM_SHELL_RULE(db_cmd, tseq<TAO_PEGTL_STRING("db"), pg::sor<bracket_coll, dotted>>);
QM_SHELL_RULE(
    show_target,
    pg::sor<TAO_PEGTL_STRING("dbs"), TAO_PEGTL_STRING("databases"), TAO_PEGTL_STRING("collections")>);
QM_SHELL_RULE(show_cmd, tseq<TAO_PEGTL_STRING("show"), show_target>);
QM_SHELL_RULE(query, tseq<pg::bof, pg::sor<show_cmd, db_cmd>, tstar<pg::one<';'>>, EOI>);

#undef QM_SHELL_RULE

// Builds the pair list and feeds the recorder. Every rule's failure drops the pairs it produced, so
// a failed sequence leaves nothing behind. No rule of this grammar outside a token lies inside a
// negative lookahead, so every attempt is reported as outside one.
template <typename Rule>
struct ShellControl : pg::normal<Rule> {
  template <pg::apply_mode A, pg::rewind_mode M, template <typename...> class Action,
            template <typename...> class Control, typename ParseInput>
  static bool match(ParseInput& in, ParseState& state) {
    const std::size_t mark = state.pairs.size();
    if constexpr (requires { Rule::kRule; }) {
      const std::size_t start = offset_of(in);
      state.pairs.push_back({Rule::kRule, start, start, 0});
      AttemptRecorder::Attempt attempt{};
      if (state.recorder) attempt = state.recorder->begin(start);
      const bool matched = pg::normal<Rule>::template match<A, M, Action, Control>(in, state);
      if (matched) {
        state.pairs[mark].end = offset_of(in);
        state.pairs[mark].next = state.pairs.size();
      } else {
        state.pairs.resize(mark);
      }
      if (state.recorder) state.recorder->end(Rule::kRule, attempt, matched, false);
      return matched;
    } else {
      const bool matched = pg::normal<Rule>::template match<A, M, Action, Control>(in, state);
      if (!matched) state.pairs.resize(mark);
      return matched;
    }
  }
};

bool run(std::string_view text, ParseState& state) {
  Input in(text.data(), text.size(), "");
  return pg::parse<query, pg::nothing, ShellControl>(in, state);
}

}  // namespace

ShellGrammarResult MongoShellGrammar::parse(std::string_view text) {
  ShellGrammarResult result;
  try {
    ParseState state;
    if (run(text, state)) {
      result.tree.emplace(text, std::move(state.pairs));
      return result;
    }
    // Parse again, this time recording attempts: a successful parse never pays for it.
    AttemptRecorder recorder;
    ParseState recorded;
    recorded.recorder = &recorder;
    run(text, recorded);
    result.diagnostic = shell_diagnostic_from_recorder(text, recorder);
  } catch (const NestingLimitReached& limit) {
    result.diagnostic = shell_diagnostic_at(
        text, limit.position,
        fmt::format(
            "nesting limit of {} levels reached: objects, arrays and constructor calls may nest at most "
            "{} levels deep",
            kShellNestingLimit, kShellNestingLimit));
  }
  return result;
}

}  // namespace quillmere

// The filter compiler: walks a (where COND) s-expression and builds the
// condition_t tree that where_condition evaluates, resolving every $NAME
// against the handle's binds, putting IN literals into a double-hashing
// table and compiling LIKE patterns as extended regular expressions.
//
// Every failure prints its message (a few are silent, as noted) and ends
// compiling at once with its code; whatever was built is released, so the
// caller sees either a whole filter or none. A failure in a filter file is
// then named by the line of the expression that failed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <utility>

#include "filter/where_int.h"
#include "recfile/qelta.h"
#include "sexpr/control.h"
#include "sexpr/sexpr.h"
#include "util/alloc.h"
#include "util/cfgfile.h"
#include "util/hashtab.h"
#include "util/msg.h"
#include "util/regex_limit.h"
#include "util/strutil.h"
#include "util/table_stack.h"

namespace {

bool holds_atom(const sexpr_t *cell) {
  return cell != nullptr && sexpr_is_string(cell);
}

bool holds_list(const sexpr_t *cell) {
  return cell != nullptr && sexpr_is_list(cell);
}

// The bind of a field name, found without regard to case by binary search
// of the handle's name-ordered binds; NULL when the layout lacks it.
qelta_bind_t *find_bind(const qelta_t *qelta, const char *name) {
  if (qelta->sorted_bind == nullptr)
    return nullptr;
  return qelta_find_bind(qelta->sorted_bind, qelta->bind_cnt, name);
}

// The IN table holds the literal texts themselves (NUL-terminated, in the
// s-expression tree), keyed by strhkey and compared with strcmp.
unsigned long literal_key(const void *literal) {
  return strhkey(static_cast<const char *>(literal));
}

int literal_cmp(const void *lhs, const void *rhs) {
  return std::strcmp(static_cast<const char *>(lhs),
                     static_cast<const char *>(rhs));
}

// The first size of a LIKE condition's copy buffer: more than most field
// values need.
constexpr size_t like_scratch_size = 256;

struct comparison_operator {
  const char *name;
  operation_type_t operation;
};

constexpr comparison_operator comparison_operators[] = {
    {"=", Equal}, {">", Greater},        {">=", Greater_or_equal},
    {"<", Less},  {"<=", Less_or_equal},
};

// Grows a compiler array by one zeroed entry, keeping it reachable from
// its owner at every step so that a failure can release it.
template <typename T>
T *grow_by_one(T **array, unsigned long *count, int fail_line) {
  if (!table_reserve(array, *count, *count + 1, fail_line))
    return nullptr;
  T *entry = &(*array)[(*count)++];
  std::memset(static_cast<void *>(entry), 0, sizeof(T));
  return entry;
}

// The message that names the line where a filter file's failing
// expression begins.
void put_failing_line(unsigned long line, const char *file_name) {
  put_msg(143, {"The failing expression begins on line ", line,
                " of filter file [", file_name, "].\n"});
}

// One compile of a filter: where its tree was read, as its caller said,
// for the messages that name the file and line of a failure, and whether
// the failing expression's line has been named yet. The compiler's
// functions hand it down; it lives as long as the compile.
class compiling {
public:
  explicit compiling(const where_origin &origin) : origin_(origin) {}
  compiling(const compiling &) = delete;
  compiling &operator=(const compiling &) = delete;

  // The filter file being compiled; NULL for a where clause of a control
  // file and for a tree of no file.
  const char *filter_file() const {
    return origin_.control_file ? nullptr : origin_.file_name;
  }
  // The control-file line of the element held by cell, when the tree is a
  // where clause whose file kept its lines; else 0.
  unsigned long control_file_line(const sexpr_t *cell) const {
    return origin_.control_file && origin_.lines != nullptr
               ? origin_.lines->line(cell)
               : 0;
  }
  // Follows a failure (rc) of the expression held by cell in a filter file
  // with the line where it begins. The innermost expression that fails is
  // met first; the ones around it are not named again. A failed system
  // call says nothing of the file.
  void note_failure(const sexpr_t *cell, int rc) {
    if (noted_ || rc <= 0 || cell == nullptr || filter_file() == nullptr ||
        origin_.lines == nullptr)
      return;
    noted_ = true;
    if (const unsigned long line = origin_.lines->line(cell); line != 0)
      put_failing_line(line, filter_file());
  }

private:
  const where_origin &origin_;
  bool noted_ = false;
};

// How a like pattern that is not compiled is named: with its filter file,
// or with its line when it is in a control file's where clause.
class like_pattern_report final : public regex_compile_report {
public:
  like_pattern_report(const compiling &compile, const sexpr_t *pattern_cell)
      : regex_compile_report(97), compile_(compile), cell_(pattern_cell) {}

  void rejected(regex_cost_probe::result result, const char *verdict,
                const char *reason) const override {
    // Not compiled, for a reason of its own or of the measuring: either
    // way it is named with its file and line.
    const int msg = result == regex_cost_probe::Refused ? 109 : 111;
    const shown_value pattern{sexpr_string(cell_)};
    if (const char *file = compile_.filter_file(); file != nullptr)
      put_msg(msg, {"Pattern [", pattern, "] in filter file [", file, "]",
                    verdict, reason, ".\n"});
    else
      put_msg(msg, {"Pattern [", pattern, "]", verdict, reason, ".\n"});
    // A where clause of a control file: its reader kept the line.
    if (const unsigned long line = compile_.control_file_line(cell_); line != 0)
      put_msg(110,
              {"That pattern is on line ", line, " of the control file.\n"});
  }
  void probe_failed(const char *reason) const override {
    unix_error(reason, "", 99);
  }
  void about_to_compile(const char *pattern) const override {
    debugf("compiling regex [%s]\n", pattern);
  }
  void not_compiled(const char *text) const override {
    put_msg(107, {"Failed to compile pattern [", sexpr_string(cell_), "], [",
                  text, "].\n"});
  }

private:
  const compiling &compile_;
  const sexpr_t *cell_;
};

// Follows the report of a field name that qelta's layout lacks with the
// record file whose fields were searched: an output filter names the
// output's fields, which need not be the input's. A handle of no
// configured file (a test's) has nothing to name.
void put_fields_searched(int line, const qelta_t *qelta) {
  if (qelta->qelta_name == nullptr || qelta->record_layout_path == nullptr)
    return;
  put_msg(line, {"The fields searched are those of qelta [", qelta->qelta_name,
                 "], layout file [",
                 qelta_layout_file(qelta->record_layout_path), "].\n"});
}

} // namespace

static int _where_build_syntax_tree(condition_t **ret_condition, sexpr_t *sexpr,
                                    qelta_t *qelta, compiling &compile);
static int _where_condition_syntax(condition_t *condition, sexpr_t *sexpr,
                                   qelta_t *qelta, compiling &compile);
static int _where_multi_cond_syntax(condition_t *condition, sexpr_t *sexpr);
static int _where_compare_syntax(condition_t *condition,
                                 const char *function_name, sexpr_t *sexpr,
                                 qelta_t *qelta, compiling &compile);
static int _where_multi_datum_syntax(multi_datum_t *multi_datum, sexpr_t *sexpr,
                                     qelta_t *qelta);
static int _where_datum_syntax(datum_t *datum, char *value, qelta_t *qelta);
static int _where_in_syntax(in_cond_t *in_cond, sexpr_t *sexpr, qelta_t *qelta);
static int _where_like_syntax(like_cond_t *like_cond, sexpr_t *sexpr,
                              qelta_t *qelta, compiling &compile);

// Compiles sexpr into *ret_condition, naming a failure's place as origin
// allows; the code's text goes into errbuf.
static int compile_from(void **ret_condition, char *errbuf, size_t errlen,
                        sexpr_t *sexpr, const where_origin &origin,
                        qelta_t *qelta) {
  *ret_condition = nullptr;
  condition_t *condition = nullptr;
  compiling compile(origin);
  const int rc = _where_build_syntax_tree(&condition, sexpr, qelta, compile);
  if (rc != 0) {
    _where_copy_error(errbuf, errlen, where_error(rc));
    return rc;
  }
  if (origin.file_name != nullptr)
    where_set_file_name(condition, origin.file_name);
  *ret_condition = condition;
  return 0;
}

int where_compile_sexpr(void **ret_condition, char *errbuf, size_t errlen,
                        void *sexpr, qelta_t *qelta) {
  PRECONDITION(ret_condition != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("where_compile_sexpr");
  const int rc =
      compile_from(ret_condition, errbuf, errlen, static_cast<sexpr_t *>(sexpr),
                   where_origin{nullptr, nullptr, false}, qelta);
  return trace_end_d("where_compile_sexpr", rc);
}

int where_compile_tree(void **ret_condition, char *errbuf, size_t errlen,
                       void *sexpr, const where_origin &origin,
                       qelta_t *qelta) {
  PRECONDITION(ret_condition != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("where_compile_tree");
  const int rc = compile_from(ret_condition, errbuf, errlen,
                              static_cast<sexpr_t *>(sexpr), origin, qelta);
  return trace_end_d("where_compile_tree", rc);
}

int where_load_file(sexpr_t **tree, sexpr_line_table *lines,
                    const char *file_name) {
  PRECONDITION(tree != nullptr);
  PRECONDITION(lines != nullptr);
  PRECONDITION(file_name != nullptr);
  trace_start("where_load_file");
  sexpr_load_report report;
  const int rc = sexpr_load_control(tree, file_name, &report);
  // Kept for the caller's sexpr_error(-1).
  const int saved_errno = errno;
  if (rc == Sexpr_carriage_return)
    put_carriage_return(141, report.error_line, file_name);
  else if (rc > 0 && report.error_line != 0)
    put_failing_line(report.error_line, file_name);
  // Unlike a control file's, text after the filter's expression is not
  // refused (report.rest): it is not read.
  if (rc == 0)
    *lines = std::move(report.lines);
  else
    *tree = nullptr;
  trace_end_d("where_load_file", rc);
  errno = saved_errno;
  return rc;
}

int where_compile_file(void **ret_condition, char *errbuf, size_t errlen,
                       const char *file_name, qelta_t *qelta) {
  PRECONDITION(ret_condition != nullptr);
  PRECONDITION(file_name != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("where_compile_file");
  debugf("compiling file [%s]\n", file_name);

  *ret_condition = nullptr;
  sexpr_t *tree = nullptr;
  sexpr_line_table lines;
  const int load_rc = where_load_file(&tree, &lines, file_name);
  if (load_rc != 0) {
    // Every load failure is a syntax error to the caller; the buffer says
    // what went wrong (for an unreadable file, errno's text).
    _where_copy_error(errbuf, errlen, sexpr_error(load_rc));
    return trace_end_d("where_compile_file", 1);
  }
  const int rc = compile_from(ret_condition, errbuf, errlen, tree,
                              {file_name, &lines, false}, qelta);
  if (rc != 0) {
    sexpr_free(tree);
    return trace_end_d("where_compile_file", rc);
  }
  // The filter points into the tree: it is released with the filter.
  static_cast<where_root_t *>(*ret_condition)->loaded_tree = tree;
  return trace_end_d("where_compile_file", 0);
}

void where_free(void *condition) {
  if (condition == nullptr)
    return;
  auto *root = static_cast<where_root_t *>(condition);
  _where_free_condition(&root->condition);
  sexpr_free(root->loaded_tree);
  std::free(root);
}

// Releases what condition itself owns; an and, or or not's table only
// once its entries are released.
static void release_condition(condition_t *condition) {
  switch (condition->operation) {
  case Equal:
  case Greater:
  case Greater_or_equal:
  case Less:
  case Less_or_equal:
    std::free(condition->multi_datum.datum);
    break;
  case In:
    std::free(condition->in_cond.hash_table);
    break;
  case Like:
    if (condition->like_cond.regex != nullptr) {
      regfree(condition->like_cond.regex);
      std::free(condition->like_cond.regex);
    }
    std::free(condition->like_cond.scratch);
    break;
  case Not:
  case And:
  case Or:
    std::free(condition->multi_cond.condition);
    break;
  default: // not compiled yet
    break;
  }
}

void _where_free_condition(condition_t *condition) {
  // Every sub-condition before the one it belongs to, climbing back by the
  // parents.
  condition_t *node = condition;
  for (;;) {
    while (has_sub_conditions(node) && node->multi_cond.condition_cnt > 0)
      node = node->multi_cond.condition;
    for (;;) {
      release_condition(node);
      if (node == condition)
        return;
      if (condition_t *next = next_sub_condition(node)) {
        node = next;
        break;
      }
      node = node->parent;
    }
  }
}

// Compiles the tree headed by the atom "where" (any case) from the element
// after it; the elements after that are ignored. A tree of any other shape
// is a silent syntax error.
static int _where_build_syntax_tree(condition_t **ret_condition, sexpr_t *sexpr,
                                    qelta_t *qelta, compiling &compile) {
  PRECONDITION(ret_condition != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("_where_build_syntax_tree");

  *ret_condition = nullptr;
  if (!holds_atom(sexpr) || strcasecmp(sexpr_string(sexpr), "where") != 0) {
    compile.note_failure(sexpr, 1);
    return trace_end_d("_where_build_syntax_tree", 1);
  }

  auto *root =
      static_cast<where_root_t *>(std::calloc(1, sizeof(where_root_t)));
  if (root == nullptr) {
    unix_error("malloc() failed", "", 58);
    return trace_end_d("_where_build_syntax_tree", -1);
  }
  root->qelta = qelta;
  sexpr_t *condition_cell = sexpr_next(sexpr);
  const int rc =
      _where_condition_syntax(&root->condition, condition_cell, qelta, compile);
  if (rc != 0) {
    // (where) alone fails as a whole.
    compile.note_failure(condition_cell != nullptr ? condition_cell : sexpr,
                         rc);
    _where_free_condition(&root->condition);
    std::free(root);
  } else {
    *ret_condition = &root->condition;
  }
  return trace_end_d("_where_build_syntax_tree", rc);
}

// Begins the condition list held by the cell sexpr: a comparison, in or
// like is compiled whole; an and, or or not gets its sub-conditions, still
// to be compiled, and its trace stays open until end_connective.
static int begin_condition(condition_t *condition, sexpr_t *sexpr,
                           qelta_t *qelta, compiling &compile) {
  PRECONDITION(condition != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("_where_condition_syntax");

  if (!holds_list(sexpr)) {
    put_msg(45, {"Missing a condition expression.\n"});
    return trace_end_d("_where_condition_syntax", 1);
  }
  const auto *list = static_cast<const sexpr_t *>(sexpr->car.value);
  if (!holds_atom(list)) {
    put_msg(53, {"Missing condition function.\n"});
    return trace_end_d("_where_condition_syntax", 1);
  }
  const char *function_name = sexpr_string(list);
  debugf("function = [%s]\n", function_name);

  operation_type_t operation;
  if (strcasecmp(function_name, "and") == 0)
    operation = And;
  else if (strcasecmp(function_name, "or") == 0)
    operation = Or;
  else if (strcasecmp(function_name, "not") == 0)
    operation = Not;
  else
    return trace_end_d("_where_condition_syntax",
                       _where_compare_syntax(condition, function_name,
                                             sexpr_next(list), qelta, compile));

  condition->operation = operation;
  const int rc = _where_multi_cond_syntax(condition, sexpr_next(list));
  if (rc != 0)
    return trace_end_d("_where_condition_syntax", rc);
  return 0;
}

// Ends the and, or or not condition begun by begin_condition, once its
// sub-conditions are compiled.
static int end_connective(condition_t *condition) {
  const multi_cond_t *multi_cond = &condition->multi_cond;
  debugf("condition_cnt = %lu\n", multi_cond->condition_cnt);
  trace_end_d("_where_multi_cond_syntax", 0);
  int rc = 0;
  if (condition->operation != Not && multi_cond->condition_cnt < 2) {
    put_msg(87, {condition->operation == And ? "AND" : "OR",
                 " needs at least two conditions.\n"});
    rc = 1;
  } else if (condition->operation == Not && multi_cond->condition_cnt != 1) {
    put_msg(95, {"not must have one condition.\n"});
    rc = 1;
  }
  return trace_end_d("_where_condition_syntax", rc);
}

// Gives the and, or or not condition one zeroed sub-condition for each
// cell from sexpr on, for begin_condition to compile in written order. Its
// trace stays open until end_connective.
static int _where_multi_cond_syntax(condition_t *condition, sexpr_t *sexpr) {
  PRECONDITION(condition != nullptr);
  trace_start("_where_multi_cond_syntax");

  multi_cond_t *multi_cond = &condition->multi_cond;
  unsigned long count = 0;
  for (sexpr_t *cell = sexpr; cell != nullptr; cell = sexpr_next(cell))
    ++count;
  if (count == 0)
    return 0;
  // Made whole at once: a sub-condition's own sub-conditions point back at
  // it, so it never moves.
  if (!table_reserve(&multi_cond->condition, 0, count, 55))
    return trace_end_d("_where_multi_cond_syntax", -1);
  std::memset(static_cast<void *>(multi_cond->condition), 0,
              count * sizeof(condition_t));
  multi_cond->condition_cnt = count;
  for (unsigned long i = 0; i < count; ++i)
    multi_cond->condition[i].parent = condition;
  return 0;
}

// Compiles the condition list held by the cell sexpr into condition: and,
// or, not, or a comparison, in or like. The and, or and not around the one
// being compiled wait on a stack, so that the nesting costs no recursion;
// the failing expression is named as the innermost one that fails.
static int _where_condition_syntax(condition_t *condition, sexpr_t *sexpr,
                                   qelta_t *qelta, compiling &compile) {
  PRECONDITION(condition != nullptr);
  PRECONDITION(qelta != nullptr);

  // The cells of the and, or and not whose sub-conditions are being
  // compiled, outermost first; cell is node's.
  table_stack<sexpr_t *> around;
  condition_t *node = condition;
  sexpr_t *cell = sexpr;
  int rc = begin_condition(node, cell, qelta, compile);
  while (rc == 0) {
    if (has_sub_conditions(node) && node->multi_cond.condition_cnt > 0) {
      // Down to its first sub-condition.
      if (!around.push(cell, 285)) {
        rc = -1;
        trace_end_d("_where_multi_cond_syntax", rc);
        trace_end_d("_where_condition_syntax", rc);
        break;
      }
      node = node->multi_cond.condition;
      cell = sexpr_next(sexpr_list(cell));
    } else {
      // Up past every and, or and not that this condition is the last of,
      // then on to the next sub-condition.
      if (has_sub_conditions(node))
        rc = end_connective(node);
      while (rc == 0 && node != condition &&
             next_sub_condition(node) == nullptr) {
        node = node->parent;
        cell = around.top();
        around.pop();
        rc = end_connective(node);
      }
      if (rc != 0 || node == condition)
        break;
      node = next_sub_condition(node);
      cell = sexpr_next(cell);
    }
    if (!sexpr_is_list(cell)) {
      // Its and, or or not fails.
      put_msg(62, {"Missing a condition expression.\n"});
      rc = 1;
      cell = around.top();
      around.pop();
      trace_end_d("_where_multi_cond_syntax", rc);
      trace_end_d("_where_condition_syntax", rc);
      break;
    }
    rc = begin_condition(node, cell, qelta, compile);
  }
  if (rc == 0)
    return 0;
  // cell holds the expression that failed, whose traces have all ended.
  compile.note_failure(cell, rc);
  for (; !around.empty(); around.pop()) {
    trace_end_d("_where_multi_cond_syntax", rc);
    trace_end_d("_where_condition_syntax", rc);
  }
  return rc;
}

// Compiles a comparison, in or like named function_name, whose arguments
// begin at the cell sexpr.
static int _where_compare_syntax(condition_t *condition,
                                 const char *function_name, sexpr_t *sexpr,
                                 qelta_t *qelta, compiling &compile) {
  PRECONDITION(condition != nullptr);
  PRECONDITION(function_name != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("_where_compare_syntax");

  if (!holds_atom(sexpr)) {
    put_msg(62, {"Expected constant or variable value.\n"});
    return trace_end_d("_where_compare_syntax", 1);
  }
  if (strcasecmp(function_name, "in") == 0) {
    condition->operation = In;
    return trace_end_d("_where_compare_syntax",
                       _where_in_syntax(&condition->in_cond, sexpr, qelta));
  }
  if (strcasecmp(function_name, "like") == 0) {
    condition->operation = Like;
    return trace_end_d(
        "_where_compare_syntax",
        _where_like_syntax(&condition->like_cond, sexpr, qelta, compile));
  }

  const comparison_operator *found = nullptr;
  for (const comparison_operator &op : comparison_operators)
    if (std::strcmp(function_name, op.name) == 0)
      found = &op;
  if (found == nullptr) {
    put_msg(94, {"Expected constant or variable value.\n"});
    return trace_end_d("_where_compare_syntax", 1);
  }
  condition->operation = found->operation;
  int rc = _where_multi_datum_syntax(&condition->multi_datum, sexpr, qelta);
  if (rc == 0 && condition->multi_datum.datum_cnt != 2) {
    put_msg(112, {"Binary operator requires two arguments.\n"});
    rc = 1;
  }
  return trace_end_d("_where_compare_syntax", rc);
}

// Compiles each cell from sexpr on as one operand.
static int _where_multi_datum_syntax(multi_datum_t *multi_datum, sexpr_t *sexpr,
                                     qelta_t *qelta) {
  PRECONDITION(multi_datum != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("_where_multi_datum_syntax");

  for (sexpr_t *cell = sexpr; cell != nullptr; cell = sexpr_next(cell)) {
    datum_t *entry =
        grow_by_one(&multi_datum->datum, &multi_datum->datum_cnt, 54);
    if (entry == nullptr)
      return trace_end_d("_where_multi_datum_syntax", -1);
    if (!sexpr_is_string(cell)) {
      put_msg(61, {"Missing constant or variable value.\n"});
      return trace_end_d("_where_multi_datum_syntax", 1);
    }
    const int rc = _where_datum_syntax(entry, sexpr_string(cell), qelta);
    if (rc != 0)
      return trace_end_d("_where_multi_datum_syntax", rc);
  }
  debugf("datum_cnt = %lu\n", multi_datum->datum_cnt);
  return trace_end_d("_where_multi_datum_syntax", 0);
}

// Classifies one operand atom: $NAME is a variable (the name is upper-cased
// in place for the message), an atom that begins with "-" or a digit and
// that strtod consumes whole is a number, anything else is text without
// one leading "'". Quoting in the file plays no part.
static int _where_datum_syntax(datum_t *datum, char *value, qelta_t *qelta) {
  PRECONDITION(datum != nullptr);
  PRECONDITION(value != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("_where_datum_syntax");

  if (value[0] == '$') {
    char *name = value + 1;
    strtoupper(name);
    qelta_bind_t *bind = find_bind(qelta, name);
    if (bind == nullptr) {
      put_msg(58, {"Variable [", name, "] was not defined.\n"});
      put_fields_searched(182, qelta);
      return trace_end_d("_where_datum_syntax", 2);
    }
    datum->type = Variable;
    datum->variable = bind;
    debugf("Variable name [%s].\n", bind->field_name);
    debugf("Variable buffer pointer [%p].\n",
           static_cast<void *>(bind->field_buffer));
    return trace_end_d("_where_datum_syntax", 0);
  }
  if (value[0] == '-' || (value[0] >= '0' && value[0] <= '9')) {
    char *end = nullptr;
    const double real = std::strtod(value, &end);
    if (end != value && *end == '\0') {
      datum->type = Constant;
      datum->const_type = Real;
      datum->real = real;
      debugf("Real value [%g].\n", real);
      return trace_end_d("_where_datum_syntax", 0);
    }
  }
  const char *text = value[0] == '\'' ? value + 1 : value;
  datum->type = Constant;
  datum->const_type = Literal;
  datum->literal = {text, std::strlen(text)};
  debugf("Literal value [%s].\n", text);
  return trace_end_d("_where_datum_syntax", 0);
}

// Compiles (in $NAME (LITERAL ...)) from the cell of $NAME: the literals
// go into a double-hashing table sized for twice their number.
static int _where_in_syntax(in_cond_t *in_cond, sexpr_t *sexpr,
                            qelta_t *qelta) {
  PRECONDITION(in_cond != nullptr);
  PRECONDITION(sexpr != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("_where_in_syntax");

  const char *atom = sexpr_string(sexpr);
  if (atom[0] != '$') {
    put_msg(56, {"Expected variable but found [", atom, "].\n"});
    return trace_end_d("_where_in_syntax", 1);
  }
  const char *name = atom + 1;
  in_cond->variable = find_bind(qelta, name);
  if (in_cond->variable == nullptr) {
    put_msg(70, {"Variable [", name, "] was not defined.\n"});
    put_fields_searched(187, qelta);
    return trace_end_d("_where_in_syntax", 2);
  }
  const sexpr_t *list_cell = sexpr_next(sexpr);
  if (!holds_list(list_cell)) {
    put_msg(90,
            {"Expected list of literals to follow variable [", name, "].\n"});
    return trace_end_d("_where_in_syntax", 1);
  }

  const auto *literals = static_cast<const sexpr_t *>(list_cell->car.value);
  unsigned long literal_cnt = 0;
  for (const sexpr_t *cell = literals; cell != nullptr;
       cell = sexpr_next(cell), ++literal_cnt) {
    if (!sexpr_is_string(cell)) {
      put_msg(105, {"Nested list encountered.\n"});
      return trace_end_d("_where_in_syntax", 1);
    }
  }
  if (literal_cnt == 0) {
    put_msg(114, {"List must contain at least on element.\n"});
    return trace_end_d("_where_in_syntax", 1);
  }

  in_cond->hash_table = dhcreate(2 * literal_cnt, 10);
  if (in_cond->hash_table == nullptr) {
    unix_error("dhcreate() failed", "", 122);
    return trace_end_d("_where_in_syntax", -1);
  }
  for (const sexpr_t *cell = literals; cell != nullptr;
       cell = sexpr_next(cell)) {
    const char *literal = sexpr_string(cell);
    if (literal[0] == '\'')
      ++literal;
    if (literal[0] == '$') {
      put_msg(135, {"Cannot use variable in list.\n"});
      return trace_end_d("_where_in_syntax", 1);
    }
    debugf("Adding [%s] to hash table.\n", literal);
    // An equal literal already in the table is found, not added again.
    if (dhesearch(literal, &in_cond->hash_table, literal_key, literal_cmp) !=
        nullptr)
      continue;
    const int error = dherror();
    if (error == 2) // the table cannot hold the list: silent
      return trace_end_d("_where_in_syntax", 5);
    if (error == 1) {
      unix_error("dhesearch() failed", "", 158);
      return trace_end_d("_where_in_syntax", -1);
    }
    put_msg(165, {"programming error--unknown error (", error,
                  ") occurred in dhesearch().\n"});
    std::abort();
  }
  if (sexpr_next(list_cell) != nullptr) {
    put_msg(181, {"Too many arguments for IN operator.\n"});
    return trace_end_d("_where_in_syntax", 1);
  }
  return trace_end_d("_where_in_syntax", 0);
}

// Compiles (like $NAME PATTERN) from the cell of $NAME: the pattern is a
// case-sensitive POSIX extended expression, matched without sub-matches.
static int _where_like_syntax(like_cond_t *like_cond, sexpr_t *sexpr,
                              qelta_t *qelta, compiling &compile) {
  PRECONDITION(like_cond != nullptr);
  PRECONDITION(sexpr != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("_where_like_syntax");

  const char *atom = sexpr_string(sexpr);
  if (atom[0] != '$') {
    put_msg(54, {"Expected variable but found [", atom, "].\n"});
    return trace_end_d("_where_like_syntax", 1);
  }
  const char *name = atom + 1;
  like_cond->variable = find_bind(qelta, name);
  if (like_cond->variable == nullptr) {
    put_msg(68, {"Variable [", name, "] was not defined.\n"});
    put_fields_searched(184, qelta);
    return trace_end_d("_where_like_syntax", 2);
  }
  const sexpr_t *pattern_cell = sexpr_next(sexpr);
  if (!holds_atom(pattern_cell)) {
    put_msg(88, {"Expected pattern string to follow variable [", name, "].\n"});
    return trace_end_d("_where_like_syntax", 1);
  }

  // Compiled first where its memory and time are bounded: the C library's
  // compiler can take gigabytes on a short pattern.
  switch (regex_compile_bounded(&like_cond->regex, sexpr_string(pattern_cell),
                                REG_EXTENDED | REG_NOSUB, regex_shared_probe(),
                                like_pattern_report(compile, pattern_cell))) {
  case Regex_compiled:
    break;
  case Regex_rejected:
    return trace_end_d("_where_like_syntax", 4);
  case Regex_failed:
    return trace_end_d("_where_like_syntax", -1);
  }
  if (like_cond->variable->field_length != nullptr) {
    // Room for the copies of counted values that evaluation matches.
    like_cond->scratch = static_cast<char *>(std::malloc(like_scratch_size));
    if (like_cond->scratch == nullptr) {
      unix_error("malloc() failed", "", 113);
      return trace_end_d("_where_like_syntax", -1);
    }
    like_cond->scratch_size = like_scratch_size;
  }
  if (sexpr_next(pattern_cell) != nullptr) {
    put_msg(120, {"Too many arguments for LIKE operator.\n"});
    return trace_end_d("_where_like_syntax", 1);
  }
  return trace_end_d("_where_like_syntax", 0);
}

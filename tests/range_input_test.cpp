// The number-pair parser, the white-space trimmer and the reading of typed answers.
#include "range_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct parse_result {
  std::int32_t first;
  std::int32_t second;
  char separator;
};

bool operator==(const parse_result& a, const parse_result& b) {
  return a.first == b.first && a.second == b.second && a.separator == b.separator;
}

void PrintTo(const parse_result& result, std::ostream* out) {
  *out << result.first << ", " << result.second << ", '" << result.separator << "'";
}

parse_result parse(const char* text, bool blanks_allowed) {
  // Leftovers from an earlier call must never show through.
  parse_result result{-7, -7, '!'};
  parseSequence(text, result.first, result.second, result.separator, blanks_allowed);
  return result;
}

TEST(ParseSequence, EdgeCasesWithAndWithoutBlanks) {
  const parse_result rejected{0, 0, '?'};
  const struct {
    const char* text;
    parse_result without_blanks;
    parse_result with_blanks;
  } cases[] = {
      {"1-10", {1, 10, '-'}, {1, 10, '-'}},
      {"3=5", {3, 5, '='}, {3, 5, '='}},
      {"3,5", {3, 5, ','}, {3, 5, ','}},
      {"007-010", {7, 10, '-'}, {7, 10, '-'}},
      {"1 - 10", {1, 0, '?'}, {1, 10, '-'}},
      {"1- 10", {1, 0, '-'}, {1, 10, '-'}},
      {"1 10", {1, 0, '?'}, {1, 10, '?'}},
      {" 1-10", {0, 0, '?'}, {1, 10, '-'}},
      {"1-10 ", {1, 0, '-'}, {1, 0, '-'}},
      {"12", {12, 0, '?'}, {12, 0, '?'}},
      {"", {0, 0, '?'}, {0, 0, '?'}},
      {"-5", rejected, rejected},
      {"  =5", {0, 0, '?'}, rejected},
      {"5-", rejected, rejected},
      {"5=", rejected, rejected},
      {"5,", {5, 0, ','}, {5, 0, ','}},
      {",5", {0, 5, ','}, {0, 5, ','}},
      {"1-10x", {1, 0, '-'}, {1, 0, '-'}},
      {"1--2", {1, 0, '-'}, {1, 0, '-'}},
      {"1-2-3", {1, 0, '-'}, {1, 0, '-'}},
      {"x1-10", {0, 0, '?'}, {0, 0, '?'}},
      {"+5-6", {0, 0, '?'}, {0, 0, '?'}},
      // Tabs are blanks too; a vertical tab is not.
      {"\t1\t-\t10", {0, 0, '?'}, {1, 10, '-'}},
      {"1-\v10", {1, 0, '-'}, {1, 0, '-'}},
      // The check for a trailing separator looks at the whole text, blanks included.
      {" 5 -", rejected, rejected},
      // Bytes above 127 are never digits.
      {"\xb2-3", {0, 0, '?'}, {0, 0, '?'}},
      {"3-4\xb9", {3, 0, '-'}, {3, 0, '-'}},
      // Values past the 32-bit limit read as 0; their digits are still consumed.
      {"2147483647-1", {2147483647, 1, '-'}, {2147483647, 1, '-'}},
      {"2147483648-1", {0, 1, '-'}, {0, 1, '-'}},
      {"4294967297=2", {0, 2, '='}, {0, 2, '='}},
      {"99999999999999999999999-3", {0, 3, '-'}, {0, 3, '-'}},
      {"1-2147483648", {1, 0, '-'}, {1, 0, '-'}},
      {"0000000000002147483647=1", {2147483647, 1, '='}, {2147483647, 1, '='}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(parse(c.text, false), c.without_blanks);
    EXPECT_EQ(parse(c.text, true), c.with_blanks);
  }
}

TEST(Trim, RemovesOnlyTrailingWhiteSpace) {
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"1-10\n", "1-10"},       {"1-10\r\n", "1-10"},
      {"1-10 \t\f \t", "1-10"}, {"1-10\v", "1-10\v"},
      {"1-10 \v", "1-10 \v"},   {"1-10\v ", "1-10\v"},
      {"  3", "  3"},           {" a \t b \n", " a \t b"},
      {"x\xa0", "x\xa0"},       {"", ""},
      {" \t\r\n\f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    std::string buffer = c.text;
    trim(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.trimmed);
  }
}

// Makes standard input read from a given text, or from a descriptor that fails every read,
// and gives the real standard input back afterwards.
class typed_input {
public:
  explicit typed_input(const std::string& text) {
    char name[] = "/tmp/pairsift-answers-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    unlink(name);
    take_over(fd);
  }

  // A folder opened for reading: every read fails with EISDIR.
  static typed_input failing() {
    return typed_input(open("/tmp", O_RDONLY | O_DIRECTORY));
  }

  ~typed_input() {
    std::fseek(stdin, 0, SEEK_END); // drops whatever stdin still buffers
    dup2(saved_, 0);
    close(saved_);
    clearerr(stdin);
  }

  typed_input(const typed_input&) = delete;
  typed_input& operator=(const typed_input&) = delete;

private:
  explicit typed_input(int fd) {
    take_over(fd);
  }

  void take_over(int fd) {
    saved_ = dup(0);
    EXPECT_GE(saved_, 0);
    EXPECT_EQ(dup2(fd, 0), 0);
    close(fd);
    clearerr(stdin);
  }

  int saved_ = -1;
};

std::string letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

TEST(ReadAnswerLine, ReadsWholeLinesTrimsAndEndsAtEndOfInput) {
  const std::string long_line = letters(300);
  const struct {
    const char* label;
    std::string input;
    std::vector<std::string> answers;
  } cases[] = {
      {"one line", "1-10\n", {"1-10"}},
      {"empty line", "\n", {""}},
      {"padded lines", "1-10\r\n  3=5 \t\n", {"1-10", "  3=5"}},
      {"no final line feed", "abc", {"abc"}},
      {"nothing", "", {}},
      // A line longer than the buffer is one answer, an empty one, which no prompt accepts.
      {"300 characters", long_line + "\n", {""}},
      {"254 characters", letters(254) + "\n", {letters(254)}},
      {"255 characters", letters(255) + "\n", {letters(255)}},
      {"255 characters at the end", letters(255), {letters(255)}},
      {"256 characters at the end", letters(256), {""}},
      {"after a long line", letters(256) + "\n7\n", {"", "7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    typed_input input(c.input);
    char answer_line[answer_capacity];
    for (const std::string& answer : c.answers) {
      ASSERT_TRUE(read_answer_line(answer_line));
      EXPECT_EQ(std::string(answer_line), answer);
    }
    EXPECT_FALSE(read_answer_line(answer_line));
    EXPECT_FALSE(read_answer_line(answer_line));
  }
}

TEST(ReadAnswerLine, ReadErrorGivesNoLine) {
  typed_input input = typed_input::failing();
  char answer_line[answer_capacity];
  EXPECT_FALSE(read_answer_line(answer_line));
  EXPECT_FALSE(read_answer_line(answer_line));
}

} // namespace

// Path normalisation, the zone number and the path settings.
#include "run/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {

TEST(NormalizePath, FileAndDirectory) {
  struct row {
    std::string in, file, dir;
  };
  const row rows[] = {
      {"c:\\velmo\\OUTBOUND", "C:\\Velmo\\Outbound", "C:\\Velmo\\Outbound\\"},
      {"MATRIX.CTL", "Matrix.Ctl", "Matrix.Ctl\\"},
      {"a1B", "A1b", "A1b\\"},
      {"1abc", "1abc", "1abc\\"},  // a word that begins with a digit gets no capital
      {"c:\\velmo\\VELMO.PRM", "C:\\Velmo\\Velmo.Prm", "C:\\Velmo\\Velmo.Prm\\"},
      {"c:\\out\\", "C:\\Out\\", "C:\\Out\\"},  // no second backslash
      {"", "", ""},
      {" out", " Out", " Out"},     // a leading blank gets no backslash
      {"\tout", "\tOut", "\tOut"},  // nor a control character
      {"my-dir_x", "My-Dir_X", "My-Dir_X\\"},
      {"caf\xe9xY", "Caf\xe9Xy", "Caf\xe9Xy\\"},  // bytes above 127 separate words
      {"/tmp/zarn", "/Tmp/Zarn", "/Tmp/Zarn\\"},
      // A trailing slash is the directory's separator: no backslash after it.
      {"/var/spool/ftn/outb/", "/Var/Spool/Ftn/Outb/", "/Var/Spool/Ftn/Outb/"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.in);
    std::string file = r.in;
    normalize_file_path(file);
    EXPECT_EQ(file, r.file);
    std::string dir = r.in;
    normalize_dir_path(dir);
    EXPECT_EQ(dir, r.dir);
  }
}

TEST(ReadZoneNumber, Table) {
  struct row {
    const char* in;
    int16_t expected;
  };
  const row rows[] = {
      {"2", 2},
      {"+7", 7},
      {"-3", -3},
      {"  \t12", 12},
      {"12abc", 12},
      {"foo", 0},
      {"", 0},
      {"-", 0},
      {"+-5", 0},  // one sign only
      {"- 5", 0},  // no blank after the sign
      {"\n5", 0},  // only blanks and tabs are passed over
      {"32767", 32767},
      {"32768", -32768},
      {"65536", 0},
      {"65537", 1},
      {"-32769", 32767},
      {"70000", 4464},
      {"4294967297", 1},                 // beyond 32 bits: still the value modulo 2^16
      {"123456789012345678901", 27701},  // its value modulo 2^16
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(read_zone_number(r.in), r.expected);
  }
}

TEST(SetPathSetting, FitsOrIsRefused) {
  std::string field = "Old\\";
  EXPECT_EQ(set_path_setting(field, "c:\\out", true), 0);
  EXPECT_EQ(field, "C:\\Out\\");

  // 79 characters fit; a directory of 79 grows to 80 with its backslash and does not.
  std::string fits(79, 'a');
  EXPECT_EQ(set_path_setting(field, fits, false), 0);
  EXPECT_EQ(field.size(), 79u);
  field = "Kept\\";
  EXPECT_EQ(set_path_setting(field, fits, true), -1);
  EXPECT_EQ(field, "Kept\\");
  EXPECT_EQ(set_path_setting(field, std::string(78, 'a'), true), 0);
  EXPECT_EQ(field.size(), 79u);
  EXPECT_EQ(set_path_setting(field, std::string(80, 'a'), false), -1);

  EXPECT_EQ(set_path_setting(field, "", true), 0);
  EXPECT_EQ(field, "");
}

}  // namespace zarn

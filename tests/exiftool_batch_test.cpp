// Several images a query to a kept-open exiftool: each row is taken for the image it names,
// and a batch that went wrong in any way is asked again one image a query, so that the report
// is that of one image a query whatever happened.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

namespace fs = std::filesystem;

const char* const direct_path = "/usr/bin:/bin";
constexpr std::int32_t pairs = 60; // 120 images: several a query, and two tools at PAIRSIFT_JOBS=3
const std::string victim = image_name("Raw-Right", 23);

// A stand-in for exiftool: every image's exif line is the first line of its file. Kept open
// (its comment holds the words exiftool is known by), a query with -Directory is a batch whose
// rows begin with folder, name, warning and error; it goes wrong as `fault` says when the
// victim is one of its images. It logs "batch <path> <path>..." for a batch, "alone <path>" for
// a query of one image, "per-image <path>" for a process of its own, each in one write.
std::string batch_exiftool(const fs::path& log, const std::string& fault) {
  return R"(#!/usr/bin/perl
# a stand-in for Image::ExifTool that knows -stay_open
use strict;
use warnings;
my ($log, $fault, $victim) = (')" +
         log.string() + "', '" + fault + "', '" + victim + R"(');
sub first_line {
  open(my $in, '<', $_[0]) or return '';
  my $line = <$in>;
  $line = '' unless defined $line;
  chomp $line;
  return $line;
}
sub note {
  open(my $out, '>>', $log) or die;
  print $out @_;
  close $out;
}
if (!@ARGV || $ARGV[0] ne '-stay_open') {
  note("per-image $ARGV[-1]\n");
  print first_line($ARGV[-1]), "\n";
  exit 0;
}
$| = 1;
my @words;
while (my $line = <STDIN>) {
  chomp $line;
  last if $line eq 'False';
  if ($line !~ /^-execute(\d*)$/) {
    push @words, $line;
    next;
  }
  my $number = $1;
  my ($echo3, $echo4, $batch, @paths);
  while (@words) {
    my $word = shift @words;
    if ($word eq '-echo3') { $echo3 = shift @words; next; }
    if ($word eq '-echo4') { $echo4 = shift @words; next; }
    $batch = 1 if $word eq '-Directory';
    push @paths, $word unless $word =~ /^-/;
  }
  my $status = 0;
  if (!$batch) {
    note("alone $paths[0]\n");
    print first_line($paths[0]), "\n";
  } else {
    my (@rows, $held);
    note("batch @paths\n");
    for my $path (@paths) {
      my ($folder, $name) = $path =~ m{^(.*)/([^/]*)$};
      my $row = "$folder\t$name\t-\t-\t" . first_line($path);
      if ($path eq $victim) {
        next if $fault eq 'drops its row';
        if ($fault eq 'an extra row') { push @rows, $row, "Raw-Right\tIMGP9999.PEF\t-\t-\t-"; next; }
        if ($fault eq 'names another image') { $row =~ s/IMGP\d+/IMGP9999/; }
        if ($fault eq 'a warning in its row') { $row = "$folder\t$name\tBad\t-\t" . first_line($path); }
        if ($fault eq 'status 1') { $status = 1; }
        if ($fault eq 'a message') { print STDERR "Warning: odd - $path\n"; }
        if ($fault eq 'rows swapped') {
          if (@rows) { my $before = pop @rows; push @rows, $row, $before; } else { $held = $row; }
          next;
        }
      }
      push @rows, $row;
      if (defined $held) { push @rows, $held; undef $held; }
    }
    print map { "$_\n" } @rows;
  }
  if (defined $echo3) { (my $said = $echo3) =~ s/\$\{status\}/$status/; print "$said\n"; }
  print "{ready$number}\n";
  print STDERR "$echo4\n" if defined $echo4;
}
exit 0;
)";
}

// The images of the logged batch that held the victim, and those asked alone, in order.
void read_log(const std::string& log, std::vector<std::string>& victims_batch,
              std::vector<std::string>& alone, std::size_t& batched) {
  std::istringstream lines(log);
  std::vector<std::string> batch;
  batched = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("batch ", 0) == 0) {
      std::istringstream words(line.substr(6));
      batch.clear();
      for (std::string image; words >> image;) {
        batch.push_back(image);
      }
      if (std::find(batch.begin(), batch.end(), victim) != batch.end()) {
        victims_batch = batch;
      }
      batched += batch.size();
    } else if (line.rfind("alone ", 0) == 0) {
      alone.push_back(line.substr(6));
    }
  }
}

} // namespace

TEST(ExifBatch, BatchThatGoesWrongIsAskedAgainImageByImage) {
  shoot s;
  const std::int64_t start = utc("2018-07-14 10:00:00");
  for (std::int32_t n = 1; n <= pairs; ++n) {
    s.image(image_name("Raw-Left", n), start + 30 * n, "100\t1/250\n");
    s.image(image_name("Raw-Right", n), start + 30 * n + 1,
            n % 7 == 0 ? "400\t1/250\n" : "100\t1/250\n");
  }
  const fs::path log = s.root() / "exiftool.log";
  const std::string range = "1-" + std::to_string(pairs);
  // The same stand-in without the words is started once per image: the report to match.
  std::string per_image_script = batch_exiftool(log, "none");
  per_image_script.replace(per_image_script.find("Image::ExifTool that knows -stay_open"), 37,
                           "exif reader");
  s.tool("exiftool", per_image_script);
  const run_result per_image = s.run({"-v", range});
  ASSERT_EQ(per_image.status, 0) << per_image.standard_error;
  ASSERT_EQ(lines_starting(read_file(log), "per-image "), 2u * pairs);

  const char* const faults[] = {
      "none",     "drops its row", "an extra row", "names another image", "a warning in its row",
      "status 1", "a message",     "rows swapped"};
  for (const char* jobs : {"1", "3"}) {
    for (const char* fault : faults) {
      SCOPED_TRACE(std::string(fault) + ", PAIRSIFT_JOBS=" + jobs);
      fs::remove(log);
      s.tool("exiftool", batch_exiftool(log, fault));
      run_options options;
      options.environment = {std::string("PAIRSIFT_JOBS=") + jobs};
      const run_result batched = s.run({"-v", range}, options);
      EXPECT_EQ(batched.status, per_image.status);
      EXPECT_EQ(batched.standard_error, per_image.standard_error);
      std::vector<std::string> victims_batch;
      std::vector<std::string> alone;
      std::size_t images_batched = 0;
      read_log(read_file(log), victims_batch, alone, images_batched);
      EXPECT_EQ(lines_starting(read_file(log), "per-image "), 0u);
      EXPECT_GT(images_batched, std::size_t{pairs});
      ASSERT_GT(victims_batch.size(), 1u);
      const bool victim_alone = std::find(alone.begin(), alone.end(), victim) != alone.end();
      if (std::string(fault) == "none") {
        EXPECT_FALSE(victim_alone);
      } else {
        // Every image of its batch alone (in whatever order the tools logged them).
        EXPECT_TRUE(victim_alone);
        for (const std::string& image : victims_batch) {
          EXPECT_NE(std::find(alone.begin(), alone.end(), image), alone.end()) << image;
        }
      }
    }
  }
}

// Real images through the real exiftool in batches: an empty file, one that is no image and a
// broken JPEG (which exiftool warns about only when asked for it alone) leave the report that
// of one image a query.
TEST(ExifBatch, RealExiftoolReportIsThatOfOneImageAQuery) {
  shoot s;
  std::string iso100;
  std::string iso400;
  write_exif_masters(s, iso100, iso400);
  const std::int64_t start = utc("2018-07-14 10:00:00");
  for (std::int32_t n = 1; n <= pairs; ++n) {
    std::string left = n == 9 ? "" : iso100;
    std::string right = n % 10 == 0 ? iso400 : iso100;
    if (n == 17) {
      right = std::string("not an image at all\0\1\2\3", 23);
    }
    if (n == 30) {
      right = "\xff\xd8\xff\xe0garbage";
    }
    s.image(image_name("Raw-Left", n), start + 30 * n, left);
    s.image(image_name("Raw-Right", n), start + 30 * n + 2, right);
  }
  const std::string range = "1-" + std::to_string(pairs);
  s.tool("exiftool", "#!/bin/sh\nexec /usr/bin/exiftool \"$@\"\n"); // run once per image
  const run_result per_image = s.run({"-v", range});
  EXPECT_EQ(per_image.status, 1);
  EXPECT_EQ(lines_starting(per_image.standard_error, "Warning: JPEG format error"), 1u);
  for (const char* jobs : {"1", "2", "16"}) {
    SCOPED_TRACE(std::string("PAIRSIFT_JOBS=") + jobs);
    run_options options;
    options.path_override = direct_path;
    options.environment = {std::string("PAIRSIFT_JOBS=") + jobs};
    const run_result kept_open = s.run({"-v", range}, options);
    EXPECT_EQ(kept_open.status, per_image.status);
    EXPECT_EQ(kept_open.standard_error, per_image.standard_error);
  }
}

/*
 * Checks the network page from its small decisions up to the finished element tree. Some tests
 * feed hand-made samples to the functions that pick the page's state, judge whether enough has
 * been measured, choose the finding cards and filter the modules. The page tests build the whole
 * page from a sample and the optimization elements, then read it back as texts, ids and border
 * colours, without layout or painting. The samples come from shared makers and are altered per
 * case, so an expected text can be traced to a number set there or in the test.
 */
#include "kc/network/network_view.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samples.hpp"
#include "view_fixture.hpp"

namespace kc::network {
namespace {

using testing::texts;
using testing::ViewFixture;
using ui_theme::Tone;

// Works on its own copy of the sample and gives it exactly as many targets as there are counts: an
// empty list removes the targets, a longer one than before adds default targets. The other figures
// of the kept targets stay.
ipc::NetSample with_samples(ipc::NetSample s, std::vector<std::uint32_t> counts) {
  s.targets.resize(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) s.targets[i].samples = counts[i];
  return s;
}

// The first text of each child of the page: the header's eyebrow, a card's
// title, a section's title.
std::vector<std::string> outline(const ui::Element& page) {
  std::vector<std::string> out;
  // at(0) throws for a child without text, so such a child fails the test instead of shifting the
  // later entries.
  for (const ui::Element& child : page.children) out.push_back(texts(child).at(0));
  return out;
}

TEST(NetworkState, FollowsTheSample) {
  EXPECT_EQ(network_state(std::nullopt), NetworkState::Starting);
  EXPECT_EQ(network_state(testing::offline_sample()), NetworkState::Offline);
  EXPECT_EQ(network_state(testing::ethernet_sample()), NetworkState::Connected);
}

TEST(IsMeasured, OneTargetWithThirtySamplesIsEnough) {
  const ipc::NetSample s = testing::ethernet_sample();
  EXPECT_FALSE(is_measured(with_samples(s, {})));
  // The counts are not added up: 29 + 29 makes 58, yet no single target has reached 30.
  EXPECT_FALSE(is_measured(with_samples(s, {29, 29, 0})));
  EXPECT_TRUE(is_measured(with_samples(s, {0, 30, 0})));
  EXPECT_TRUE(is_measured(with_samples(s, {0, 0, 60})));
}

TEST(FindingsContent, CardsByMeasurementAndFindings) {
  const StatusMessage healthy{Tone::Positive, "network.healthy_title", "network.healthy_body"};
  const StatusMessage measuring{Tone::Neutral, "network.measuring_title", "network.measuring_body"};
  // In the finding cards the tone follows the severity: Info gives Neutral, Problem gives Critical
  // and Warning gives Caution.
  const StatusMessage band24{Tone::Neutral, "network.findings.band_24.title", "network.findings.band_24.body"};
  const StatusMessage loss{Tone::Critical, "network.findings.loss_home.title", "network.findings.loss_home.body"};
  const StatusMessage driver{Tone::Caution, "network.findings.old_driver.title", "network.findings.old_driver.body"};

  ipc::NetSample s = testing::ethernet_sample();
  const struct {
    std::vector<ipc::Finding> findings;
    std::vector<std::uint32_t> samples;
    FindingsContent content;
  } cases[] = {
      {{}, {29, 0, 0}, {{measuring}, false}},
      {{}, {30, 0, 0}, {{healthy}, false}},
      // The agent's order is kept, and the note follows the cards until a target is measured.
      {{{ipc::FindingKind::LossHome, ipc::Severity::Problem},
        {ipc::FindingKind::OldDriver, ipc::Severity::Warning},
        {ipc::FindingKind::Band24, ipc::Severity::Info}},
       {29, 29, 29},
       {{loss, driver, band24}, true}},
      {{{ipc::FindingKind::Band24, ipc::Severity::Info}}, {30, 0, 0}, {{band24}, false}},
  };
  for (const auto& c : cases) {
    // The sample carries over from case to case, so both the counts and the findings are replaced
    // each time.
    s = with_samples(s, c.samples);
    s.findings = c.findings;
    EXPECT_EQ(findings_content(s), c.content) << c.findings.size() << " findings, " << c.samples[0] << " samples";
  }
}

TEST(FindingName, EveryKindHasBothCatalogueTexts) {
  // Walks the enum by number, which covers it only while its values run without gaps from 0 and
  // OldDriver stays the last; a kind added after it needs a new bound.
  for (int k = 0; k <= static_cast<int>(ipc::FindingKind::OldDriver); ++k) {
    const auto kind = static_cast<ipc::FindingKind>(k);
    const std::string prefix = "network.findings." + std::string(finding_name(kind));
    for (const i18n::Locale locale : {i18n::Locale::En, i18n::Locale::Ar}) {
      const ViewFixture fixture({.arabic = locale == i18n::Locale::Ar});
      // A text equal to its own key counts as missing, which works the same for both languages.
      EXPECT_NE(fixture.context().text(prefix + ".title"), prefix + ".title");
      EXPECT_NE(fixture.context().text(prefix + ".body"), prefix + ".body");
    }
  }
  // Pins one name literally, since the loop would also pass if a name and its catalogue keys
  // changed together.
  EXPECT_EQ(finding_name(ipc::FindingKind::Band24), "band_24");
}

TEST(NetworkPageView, StartingAndOfflineShowOneCardAndTheOptimizations) {
  const ViewFixture fixture;
  const ui::Element starting = network_page_view(std::nullopt, {}, fixture.context());
  EXPECT_EQ(outline(starting),
            (std::vector<std::string>{"Connection", "Starting measurements…", "Network optimizations"}));
  EXPECT_EQ(starting.children[1].style.border_color, fixture.palette().text_tertiary);
  EXPECT_EQ(starting.children[1].id, "network-starting");

  const ui::Element offline = network_page_view(testing::offline_sample(), {}, fixture.context());
  EXPECT_EQ(outline(offline),
            (std::vector<std::string>{"Connection", "No network connection", "Network optimizations"}));
  EXPECT_EQ(offline.children[1].style.border_color, fixture.palette().danger);
  EXPECT_EQ(offline.children[1].id, "network-offline");
}

TEST(NetworkPageView, ConnectedShowsEverySectionAndTrafficOnlyWithThroughput) {
  const ViewFixture fixture;
  ipc::NetSample s = testing::wifi_sample();
  const ui::Element page = network_page_view(s, {}, fixture.context());
  EXPECT_EQ(outline(page), (std::vector<std::string>{"Connection", "Findings", "Connection", "Live quality", "Traffic",
                                                     "Network optimizations"}));
  EXPECT_EQ(page.children[1].id, "network-findings");
  EXPECT_EQ(page.children[3].id, "network-quality");
  // 48,200,000 bit/s down gives 48.2 Mbps. 999,999 bit/s up stays in kbps, because the unit is
  // settled before the rounding: 999.999 then becomes 1000.
  EXPECT_TRUE(testing::has_text(page, "48.2 Mbps"));
  EXPECT_TRUE(testing::has_text(page, "1000 kbps"));
  // The card follows the findings list, not the connection, whose band in this sample is Ghz5.
  EXPECT_TRUE(testing::has_text(page, "Connected on 2.4 GHz"));

  // Zero traffic still keeps the section; only an absent throughput removes it.
  s.throughput = ipc::Throughput{};
  EXPECT_TRUE(testing::has_text(network_page_view(s, {}, fixture.context()), "0 bps"));
  s.throughput.reset();
  EXPECT_EQ(
      outline(network_page_view(s, {}, fixture.context())),
      (std::vector<std::string>{"Connection", "Findings", "Connection", "Live quality", "Network optimizations"}));
}

TEST(NetworkPageView, FindingCardsAreFollowedByTheNoteWhileMeasuring) {
  const ViewFixture fixture;
  ipc::NetSample s = with_samples(testing::wifi_sample(), {3, 3, 3});
  const ui::Element page = network_page_view(s, {}, fixture.context());
  EXPECT_EQ(texts(page.children[1]),
            (std::vector<std::string>{
                "Findings", "Connected on 2.4 GHz", fixture.context().text("network.findings.band_24.body").str(),
                "Packets lost on the internet", fixture.context().text("network.findings.loss_internet.body").str(),
                fixture.context().text("network.measuring_body").str()}));
}

TEST(NetworkPageView, OptimizationsSectionHoldsWhatItIsGiven) {
  const ViewFixture fixture;
  std::vector<ui::Element> given;
  given.push_back(ui::text("banner"));
  given.push_back(ui::text("table"));
  // The elements are handed over by move and must come out after the section's title in the same
  // order. The section is there even without a sample, as the page's last child.
  const ui::Element page = network_page_view(std::nullopt, std::move(given), fixture.context());
  EXPECT_EQ(texts(page.children.back()), (std::vector<std::string>{"Network optimizations", "banner", "table"}));
}

TEST(NetworkModules, OnlyTheNetworkCategoryInListOrder) {
  using module_api::Category;
  const auto module = [](const char* id, Category category) {
    ipc::ModuleInfo m;
    m.id = id;
    m.descriptor.category = category;
    return m;
  };
  // Another category stands between the two network modules, so a filter that stops at the first
  // match is caught. The match is on the descriptor's category, not on the id.
  const std::vector<ipc::ModuleInfo> list = {module("power-plan", Category::Power),
                                             module("delivery-optimization", Category::Network),
                                             module("game-mode", Category::System), module("x-net", Category::Network)};
  const std::vector<ipc::ModuleInfo> picked = network_modules(list);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].id, "delivery-optimization");
  EXPECT_EQ(picked[1].id, "x-net");
  EXPECT_TRUE(network_modules({}).empty());
}

}  // namespace
}  // namespace kc::network

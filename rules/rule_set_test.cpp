#include "rules/rule_set.h"

#include <gtest/gtest.h>

namespace {

// The other two rules keep their defaults, so a false from rules_are_default can come only from
// the rule given.
inactivity_rules with(int number, inactivity_rule rule) {
    inactivity_rules r;
    r.rule[number - 1] = rule;
    return r;
}

TEST(RuleSet, LineNamesAllThreeInTheOrderJudged) {
    inactivity_rules issue;
    issue.rule[2] = {true, 730, 0};
    issue.rule[1].on = false;
    issue.rule[0] = {true, 7, 1};
    EXPECT_EQ(rules_line(issue),
              "Rules: 3) over 730 days  2) off  1) 1 call or fewer, 7 days or more");
    inactivity_rules odd;
    odd.rule[2] = {true, 1, 0};
    odd.rule[1] = {true, 1, 0};
    odd.rule[0] = {false, 30, 1};
    EXPECT_EQ(rules_line(odd), "Rules: 3) over 1 day  2) no calls, 1 day or more  1) off");
    EXPECT_EQ(rules_line(inactivity_rules()),
              "Rules: 3) over 365 days  2) 3 calls or fewer, 90 days or more  "
              "1) 1 call or fewer, 30 days or more");
}

TEST(RuleSet, ADefaultGivenAgainIsNoChange) {
    EXPECT_TRUE(rules_are_default(inactivity_rules()));
    EXPECT_TRUE(rules_are_default(with(1, {true, 30, 1})));
    EXPECT_TRUE(rules_are_default(with(3, {true, 365, 9})));  // rule 3 reads no calls
    // Each of these four differs in one field: calls, days, days, then the switch.
    EXPECT_FALSE(rules_are_default(with(1, {true, 30, 2})));
    EXPECT_FALSE(rules_are_default(with(2, {true, 91, 3})));
    EXPECT_FALSE(rules_are_default(with(3, {true, 364, 0})));
    EXPECT_FALSE(rules_are_default(with(2, {false, 90, 3})));
    // Rule 2 being off leaves the answer for rule 1 alone.
    EXPECT_TRUE(rule_is_default(with(2, {false, 90, 3}), 1));
}

TEST(RuleSet, EachRuleHoldsFromItsBound) {
    struct {
        int number;
        int32_t days, calls;
        bool holds;
    } cases[] = {
        {3, 365, 0, false}, {3, 366, 32767, true},  // more than its days
        {2, 90, 3, true},   {2, 89, 3, false},     {2, 90, 4, false}, {1, 30, 1, true},
        {1, 29, 1, false},  {1, 30, 2, false},     {1, 30, -5, true},
    };
    for (const auto& c : cases) {
        const rule_row& row = rule_rows[c.number - 1];
        EXPECT_EQ(rule_holds(row, row.standard, c.days, c.calls), c.holds)
            << "rule " << c.number << ", " << c.days << " days, " << c.calls << " calls";
        EXPECT_FALSE(rule_holds(row, {false, 1, 32767}, 30000, 0)) << "off";
    }
}

}  // namespace

#include "rules/rule_set.h"

#include <gtest/gtest.h>

namespace {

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
    EXPECT_FALSE(rules_are_default(with(1, {true, 30, 2})));
    EXPECT_FALSE(rules_are_default(with(2, {true, 91, 3})));
    EXPECT_FALSE(rules_are_default(with(3, {true, 364, 0})));
    EXPECT_FALSE(rules_are_default(with(2, {false, 90, 3})));
    EXPECT_TRUE(rule_is_default(with(2, {false, 90, 3}), 1));
}

}  // namespace

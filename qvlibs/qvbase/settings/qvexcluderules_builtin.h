// The built-in exclusion rule texts that have no rule file of their own. The
// mandatory and editable texts are QvInfoManager::GetBuiltInMandatoryExcludeRulesXml
// and QvInfoManager::GetBuiltInEditableExcludeRulesXml (qvinfomanager.h).
#pragma once

class QvString;

// Sets the output to the registry rules block: the block of the editable text
// that excludes the per-user registry files, loaded as the data set
// "registry_rules" for installations that need it. Always true; a null output
// does nothing.
bool GetBuiltInRegistryExcludeRulesXml(QvString* output);

// Sets the output to the mergeable text: the merge blocks "001" to "004" in
// order, each beginning with two line feeds and ending with its "end of merge
// block" comment and a line feed. Always true; a null output does nothing.
bool GetBuiltInMergeableExcludeRulesXml(QvString* output);

// The built-in exclusion rule texts. The mandatory and editable texts are
// written to the qvdata folder as the rule files; the registry rules block is
// also parsed alone for installations that still carry an older mandatory
// file; the merge blocks are merged into an existing editable file one by one.
//
// These texts are what users' rule files hold: keep every byte (padding,
// comments, the missing line feed after the end tag) exactly as it stands.
#include "settings/qvexcluderules_builtin.h"

#include "settings/qvinfomanager.h"
#include "text/qvstring.h"

namespace {

// Content of "qvexcluderules_mandatory.xml".
const char kMandatoryRules[] = R"qv(<?xml version="1.0" encoding="UTF-8" ?> 

<qvexclusions>

<!-- Mandatory Exclusions: editing this file DOES NOT DO ANYTHING.                   -->
<!--                       Look at qvexcluderules_editable.xml for editable rules.   -->
<!--                       If you accidentally edited this file, to restore the      -->
<!--                       original, just remove this file (the orig will reappear). -->
<!--                                                                                 -->
<!-- Rule 1: All the excludefname_rule below are case insensitive.                   -->
<!--                                                                                 -->
<!-- Rule 2: a file must match ALL criteria on the line to be excluded from backup.  -->
<!--                                                                                 -->
<!-- Rule 3: An excludefname_rule must specify all criteria. Use "*" to skip criteria.-->
<!--                                                                                 -->
<!-- Rule 4: "skipFirstCharThenStartsWith" - is "*" or must be at least 4 chars long.-->
<!--                                                                                 -->
<!-- Rule 5: All rules apply to all attached volumes.  On Windows this means all     -->
<!--         rules are applied to C:\, D:\, E:\, etc.  On Mac, this means "/" and    -->
<!--         also /Volumes/externalUsbDrive/ and /Volumes/movies/, etc.              -->
<!--                                                                                 -->
<!-- List of valid osVers for windows: seven, eight, ten, eleven                     -->
<!--                                                                                 -->
<!-- List of valid osVers for mac: 10.9, 10.10, 10.11, 10.12, 10.13, 10.14, 10.15,   -->
<!--                               11, 12, 13                                        -->
<!--                                                                                 -->
<!-- "hasFileExtension" vs "endsWith" - a "file extension" in our context is         -->
<!--                                    strictly defined as the last period followed by-->
<!--                                    non-space simple ASCII characters and does not-->
<!--                                    contain forward slash (/) or back slash (\).  The "endsWith"-->
<!--                                    is more general, like it can have spaces and -->
<!--                                    include either slash.  The "hasFileExtension" is faster and-->
<!--                                    helps the code group together same file extensions so you-->
<!--                                    should always specify the hasFileExtension if possible.-->
<!--                                                                                 -->
<!-- Performance hints: always specify a "skipFirstCharThenStartsWith" if            -->
<!--                    possible, it is very fast and help prune 99% of files        -->
<!--                    from undergoing any more criteria checks.                    -->
<!--                    Internally, the code groups together many tests that have    -->
<!--                    identical startsWith and skipFirstCharThenStartsWith         -->
<!--                    so those comparisons are only done once (not once for each   -->
<!--                    excludefname_rule).  Next is specify an "hasFileExtension"   -->
<!--                    if possible, or if not then define "endsWith" which are      -->
<!--                    faster performance than the "contains_1" and "contains_2".   -->
<!--                                                                                 -->
<!-- On Win7 system, C:\Users\ lines account for 10 percent of                       -->
<!-- the lines in "per volume filelists" so that is a great prune                    -->
<!-- to get rid of 90% of the rest of the criteria.                                  -->

<!-- Below here is for Microsoft Windows systems (7, 8, 10, 11) -->
<!-- Below here is for Microsoft Windows systems (7, 8, 10, 11) -->
<!-- Below here is for Microsoft Windows systems (7, 8, 10, 11) -->
<!-- Below here is for Microsoft Windows systems (7, 8, 10, 11) -->

<!-- This block are the optional Windows excludes the customer is allowed to edit -->
<!-- This block is for "Quorvane" files.  It is a circularity to change a Quorvane log file, then back it up, which changes it, so it is backed up, never ending loop forever -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\Quorvane\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="\Quorvane\qvdata\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\.qvvol\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Top level folders on Windows we absolutely do not want to back up because they contain executable software or temp files -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\windows\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\windows.old\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\program files\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\program files (x86)\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\$recycle.bin\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\$recycler\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\FileHistory\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\$windows.~bt\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\$windows.~ws\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\wd smartware.swstor\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\wdsmartware.swstor\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\wdbackup.swstor\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\recycler\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\msocache\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\system volume information\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\i386\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\users\" contains_1=":\users\all users\microsoft\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\users\" contains_1=":\users\all users\microsoft help\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\users\" contains_1="\appdata\local\microsoft\onedrive\logs\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\users\" contains_1="\appdata\local\microsoft\windows\caches\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\users\" contains_1="\appdata\local\microsoft\windows\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="log" />

<!-- This block is for "Microsoft Operating System" files -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\USOPrivate\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\USOShared\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="pagefile.sys" hasFileExtension="sys" /> <!-- often 2 GBytes or more -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="hiberfil.sys" hasFileExtension="sys" /> <!-- often 4 GBytes or more -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="swapfile.sys" hasFileExtension="sys" /> <!-- often 6 GBytes or more -->

<!-- This block is for "Microsoft\Search\Data\" files, part of Windows Desktop Search -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Search\Data\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\All Users\" contains_1="\Microsoft\Search\Data\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for Microsoft explorer cruft ending in "db".  All of these are recreated automatically so should not be backed up. -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\thumbs.db" hasFileExtension="db" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\thumbcache_sr.db" hasFileExtension="db" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\thumbcache_1024.db" hasFileExtension="db" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\thumbcache_256.db" hasFileExtension="db" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\thumbcache_32.db" hasFileExtension="db" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\thumbcache_idx.db" hasFileExtension="db" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\dfsr.db" hasFileExtension="db" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="\AppData\Local\Microsoft\Windows\Explorer\iconcache_" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="db" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\iconcache.db" hasFileExtension="db" />

<!-- This block is for Microsoft LiNK files in "lnk" (links to executabels).  We exclude the "recent items" lists here. -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\Microsoft\Windows\Recent\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="lnk" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\Microsoft\Windows\Recent\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="automaticDestinations-ms" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\Microsoft\Office\Recent\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="lnk" />

<!-- This block is for Microsoft messenger and Windows live contacts cruft ending in "edb" and a Messenger log file ending in "log.gz" and Messenger ".dat" files -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\tmp.edb" hasFileExtension="edb" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\tempedb.edb" hasFileExtension="edb" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="\microsoft\messenger\" contains_2="*" doesNotContain="*" endsWith=".log.gz" hasFileExtension="gz" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\messenger\activesharingfolder.dat" hasFileExtension="dat" />

<!-- This block is for Microsoft Terminal Server files -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\Microsoft\Terminal Server Client\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="bmc" />

<!-- This block is for other various Microsoft media and active sync (.stg) and Microsoft Initialization files (.ini) and other tools cruft. -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\currentdatabase_360.wmdb" hasFileExtension="wmdb" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\members.stg" hasFileExtension="stg" />

<!-- This block is for McAfee virus definitions, and an old McAfee XP cruft -->
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\All Users\" contains_1="\all users\application data\" contains_2="\mcafee\desktopprotection\" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1="\mcafee\desktopprotection\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for Microsoft security data that can be downloaded and recreated so shouldn't be backed up -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Microsoft Antimalware\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Microsoft Security Client\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\windows defender\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Windows\Caches\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for Microsoft RAC "Windows Reliability Monitoring" -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\rac\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is to exclude the Windows chk files - windows file fragments cleaned by ScanDisk -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\fsr.chk" hasFileExtension="chk" />

<!-- This block is to exclude the Windows devices - thousands of useless files (not customer data files) -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft\device" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for Microsoft Error Reporting that is super chatty and does not need to be backed up -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\windows\wer\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for Win7 grew a chatty crypto folder related to HTTPS crypto and assistance -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\crypto\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\assistance\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\locallow\microsoft\cryptneturlcache\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\updatususer\appdata\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for excluding all of AVG's virus definition data that is auto downloadable from AVG if lost -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\avg9\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for excluding NVIDIA's folders that change every single day and auto software updates -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\nvidia corporation\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\nvidia\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="\updatus" contains_2="*" doesNotContain="*" endsWith="\updatus\journalbs.jour.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="\updatus" contains_2="*" doesNotContain="*" endsWith=".tm.blf" hasFileExtension="blf" />

<!-- This block is for the backup program "Retrospect".  Quorvane does NOT backup other backups, period. Quorvane only backs up ORIGINAL data directly. -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="retrospect" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="rdb" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="backup set" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="rdb" />

<!-- This block is identical to the block immediately above, but specific to Windows XP since the registry moved locations -->
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\ntuser.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\ntuser.dat.log" hasFileExtension="log" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\ntuser.dat.log1" hasFileExtension="log1" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\ntuser.dat.log2" hasFileExtension="log2" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\microsoft\windows\usrclass.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\microsoft\windows\usrclass.dat.log1" hasFileExtension="log1" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="\ntuser.dat" contains_2="*" doesNotContain="*" endsWith=".tm.blf" hasFileExtension="blf" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="\usrclass.dat" contains_2="*" doesNotContain="*" endsWith=".tm.blf" hasFileExtension="blf" />

<!-- This block is for Windows Updates.  Background Intelligent Transfer Service (BITS) is the downloader for windows updates. -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\downloader\qmgr0.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\downloader\qmgr1.dat" hasFileExtension="dat" />

<!-- This block is for Internet Explorer history and cache files -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\microsoft\internet explorer\recovery\active\recoverystore" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="regtrans-ms" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith=".customdestinations-ms" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="\locals~1\temp\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="\local settings\history\history.ie5\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for temporary internet files and cookies, temp folders -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft\windows defender\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft\windows\wer\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft\windows\notifications\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft\explorer\thumbcache_" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft\windows\explorer\thumbcache_" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft\windows mail\stationery\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft help" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for temporary Adobe files.  File extension "sol" is Adobe Flash cruft, Lightroom cache files (automatically rebuilt) -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\adobe\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\reviewplayer.sol" hasFileExtension="sol" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\settings.sol" hasFileExtension="sol" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\videostats.sol" hasFileExtension="sol" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="\macromedia\flash player\#sharedobjects\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="sol" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="previews.lrdata\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- this is a slow test, would like to narrow it? -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="catalog.lrcat-journal" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="catalog.lrcat.lock" hasFileExtension="lock" />

<!-- This block is for various anti-virus definitions -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\mcafee\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\sophos\endpoint defense\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\sentinel\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\avg\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\f-secure\log\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\kaspersky lab\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\norton\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\checkpoint\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\symantec\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\avast software\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\gfi\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\programdata\malwarebytes\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for temporary Google files -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\google\googleearth\dbcache.dat" hasFileExtension="dat" />

<!-- Below here is for Apple Laptop and Desktop Operating systems (OS X running on Macintosh) -->
<!-- Below here is for Apple Laptop and Desktop Operating systems (OS X running on Macintosh) -->
<!-- Below here is for Apple Laptop and Desktop Operating systems (OS X running on Macintosh) -->
<!-- Below here is for Apple Laptop and Desktop Operating systems (OS X running on Macintosh) -->

<!-- This block are the optional Apple OS X excludes the customer is allowed to edit -->
<!-- none specified here -->

<!-- Top level folders on OS X we absolutely do not want to back up because they contain executable software or temp files -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="private/var/tmp/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- chatty dirs -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="private/tmp/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- chatty dirs -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".qvvol/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Quorvane hard drive id -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".fseventsd/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- FSEvents -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".spotlight-v100/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Spotlight -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1=".trashes/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".hotfiles.btree/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".com.apple.timemachine.supported" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".mobilebackups/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".documentrevisions-v100/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".file" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".com.apple.NetBootX/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="afs/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="applications/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="automount/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="desktop db" contains_1="*" contains_2="*" doesNotContain="*" endsWith="/desktop db" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="desktop df" contains_1="*" contains_2="*" doesNotContain="*" endsWith="/desktop df" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="developer/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="library/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="private/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="network/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="system/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="bin/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="dev/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="etc/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="net/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="opt/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="sbin/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="usr/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="home/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="mach" contains_1="*" contains_2="*" doesNotContain="*" endsWith="mach_kernel" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="mach" contains_1="*" contains_2="*" doesNotContain="*" endsWith="mach_kernel.ctfsys" hasFileExtension="ctfsys" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="previous systems" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="cores/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="backups.backupdb/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="wd smartware.swstor/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="wdsmartware.swstor/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="wdbackup.swstor/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/saved application state/" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Below here are rules that do not have a startsWith pattern.  These are slightly more expensive to execute because they must be done on all files, no quick pruning of 90% of cases -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="/caches/com.apple.softwareupdate/cache.db" hasFileExtension="db" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="lockn" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="/.ds_store" hasFileExtension="ds_store" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="/.localized" hasFileExtension="localized" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith=".PKInstallSandboxManager-SystemSoftware/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="/.localized" hasFileExtension="localized" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="ithmb" /> <!-- Thumbnails sre always rebuildable -->

<!-- Below here are rules that are VERY expensive to execute. No quick pruning of 90% of cases, forcing a lot of execution.  Try to reduce the number of these! -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="/.spotlight-v100/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Spotlight appears all over (like if they turn on FileVault) -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="/render files/" contains_2="/high quality media/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Final Cut Pro temp files appear everywhere -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="/render files/" contains_2="/peaks data/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Final Cut Pro temp files appear everywhere -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="/render files/" contains_2="/thumbnail media/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Final Cut Pro temp files appear everywhere -->

<!-- This block is for the backup program "Retrospect".  Quorvane does NOT backup other backups, period. Quorvane only backs up ORIGINAL data directly. -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="retrospect" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="rdb" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="backup set" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="rdb" />

<!-- Below here is for external drives.  We exclude everything that starts with a period (.) at the root level on external drives, like /Volumes/Disk1/.Trash -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="volumes/we_still_hardcode_this_one_rule_in_the_source_code" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- The /users/ folder on OS X we group tons of matches under this to make it efficient -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/." contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- FileVault -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/shared/blizzard" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Blizzard -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/documents/microsoft user data/office 2011 identities/main identity/database" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Blizzard -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/preferences/sdmhelpdata" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Apple help, part of OS -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/deleted users/" contains_1="*" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Deleted Users are not backed up -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/movies/" contains_2="/render files/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Final Cut Pro temp files -->

<!-- Below here is misc, like /users/<login>/.Trash/ folder, Dropbox, etc -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/.trash/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- User's Trash folder -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/.dropbox/cache/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Dropbox cache -->

<!-- Below here is for the parts of iTunes that doesn't need to get backed up -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/itunes/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="ipsw" /> <!-- iPod software updates -->

<!-- Below here is for the parts of iPhoto library that doesn't need to get backed up -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/iphoto library/" contains_2="ipod photo cache" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/iphoto library/" contains_2="thumbnails" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/iphoto library.photolibrary/" contains_2="ipod photo cache" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/iphoto library.photolibrary/" contains_2="thumbnails" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/iphoto library.migratedphotolibrary/" contains_2="ipod photo cache" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/iphoto library.migratedphotolibrary/" contains_2="thumbnails" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/photos library.photoslibrary/" contains_2="ipod photo cache" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/photos library.photoslibrary/" contains_2="thumbnails" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="/iphoto library" contains_2="/apple tv photo cache/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="/photos library" contains_2="/apple tv photo cache/" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Below here is for the parts of Aperature from Apple doesn't need to get backed up -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1=".aplibrary/" contains_2="/thumbnails/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1=".aplibrary/" contains_2="/previews/" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Stuff from appplications grouped under /users/<login>/library/application support/ for performance -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/" contains_2="iphone simulator/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/" contains_2="/library/application support/backup/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/" contains_2="/library/application support/syncservices/local/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- calendar syncing program -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/" contains_2="/library/application support/busysync/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- calendar syncing program -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/" contains_2="/library/application support/secondlife/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- online video game cache -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/" contains_2="/library/application support/techtool protection/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Can be 45 GBytes -->

<!-- Below here is for Safari /users/<login>/library/ where Safari has web caches of temporary files -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/caches/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/safari/icons" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/safari/historyindex.sk" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/safari/webpageicons.db" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/logs/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/pubsub/feeds/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Below here is for Apple Mail cache /users/<login>/library/ of all subjectlines and such that are automatically rebuilt as needed so should not be backed up -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/" contains_2="*" doesNotContain="*" endsWith="/maildata/envelope index" hasFileExtension="*" /> <!-- Apple Mail cache -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/" contains_2="*" doesNotContain="*" endsWith="/maildata/envelope index-shm" hasFileExtension="*" /> <!-- Apple Mail cache -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/" contains_2="*" doesNotContain="*" endsWith="/maildata/envelope index-wal" hasFileExtension="*" /> <!-- Apple Mail cache -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/" contains_2="*" doesNotContain="*" endsWith="/maildata/availablefeeds" hasFileExtension="*" /> <!-- Apple Mail cache -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/" contains_2="*" doesNotContain="*" endsWith="/maildata/availablefeeds-shm" hasFileExtension="*" /> <!-- Apple Mail cache -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/" contains_2="*" doesNotContain="*" endsWith="/maildata/availablefeeds-wal" hasFileExtension="*" /> <!-- Apple Mail cache -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/" contains_2="*" doesNotContain="*" endsWith="/maildata/defaultcounts" hasFileExtension="*" /> <!-- Apple Mail cache -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/" contains_2="*" doesNotContain="*" endsWith="/maildata/lsmmap2" hasFileExtension="*" /> <!-- Apple Mail cache -->
<excludefname_rule plat="mac" osVers="10.5"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/envelope index" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Apple Mail cache OS 10.5 -->
<excludefname_rule plat="mac" osVers="10.6"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/mail/envelope index" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Apple Mail cache OS 10.6 -->

<!-- Below here is for a folder for apps to store state to "resume" here /users/<login>/library/saved application state/ -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/saved application state" contains_2="*" doesNotContain="*" endsWith="envelope index" hasFileExtension="*" /> <!-- Apple Mail cache -->

<!-- Below here is for Steam like /users/<login>/library/application support/steam/ -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="blob" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="log" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="plist" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="vdf" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/" contains_2="/library/application support/steam/appcache" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/" contains_2="/library/application support/steam/config/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/" contains_2="/library/application support/steam/logs" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/" contains_2="/library/application support/steam/userdata" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="/library/application support/steam/steamapps/sourcemods" doesNotContain="save" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="uax" /> <!-- Unreal Engine -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="ucl" /> <!-- Unreal Engine -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="ukx" /> <!-- Unreal Engine -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="upl" /> <!-- Unreal Engine -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="usx" /> <!-- Unreal Engine -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="utx" /> <!-- Unreal Engine -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="ico" /> <!-- ico -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="ifr" /> <!-- force-feedback -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="inc" /> <!-- JAWS or assembler -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="ini" /> <!-- ini file -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="int" /> <!-- unreal -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="md5" /> <!-- checksum -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="mov" /> <!-- movie -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="mp3" /> <!-- audio -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="mix" /> <!-- image file -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="pcx" /> <!-- paint brush -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="pdf" /> <!-- pdf -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="png" /> <!-- image -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="asi" /> <!-- assembler -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="bik" /> <!-- bink video codec -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="bmp" /> <!-- image -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="css" /> <!-- css -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="dmx" /> <!-- database -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="fxc" /> <!-- file packager -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="gcf" /> <!-- game file -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="gif" /> <!-- image -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="htm" /> <!-- html -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="jpg" /> <!-- image -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="ncf" /> <!-- game file -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="ogg" /> <!-- audio -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="rom" /> <!-- rom -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="tmp" /> <!-- tmp -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="ttf" /> <!-- font -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="vtf" /> <!-- font (valve) -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="u" /> <!-- unreal -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="dt" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="ka" /> <!-- unreal karma -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="sh" /> <!-- shell script -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="cache" /> <!-- cache -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="dylib" /> <!-- library -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="icns" /> <!-- icns -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/steam/steamapps" contains_2="*" doesNotContain="save" endsWith="*" hasFileExtension="manifest" /> <!-- manifest -->

<!-- Below here is for Xcode exclusions -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/developer/" contains_2="shared/documentation/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/developer/" contains_2="xcode/deriveddata/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/developer/" contains_2="xcode/ios devicesupport/" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Below here is for Bitdefender App Store Version added 4/17/2014 -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/com.bitdefender.virusscannerplus/data/tmp/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/com.bitdefender.virusscannerplus/data/var/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/com.bitdefender.virusscannerplus/data/tmp.cache" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/com.bitdefender.virusscannerplus/data/library/caches/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/com.bitdefender.virusscannerplus/data/library/application support/bitdefender virus scanner plus/logs/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/com.bitdefender.virusscannerplus/data/library/application support/bitdefender virus scanner plus/cache/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/com.bitdefender.virusscannerplus/data/library/application support/bitdefender virus scanner plus/quarantine/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/com.bitdefender.virusscannerplus/data/library/application aupport/bitdefender virus scanner plus/antivirus.bundle/" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/" contains_2="/com.bitdefender.virusscannerplus/data/library/application support/" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Adobe files that are useless to backup, or are auto generated when missing -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/" contains_2="/library/application support/adobe/dreamweaver 9/configuration/temp" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="previews.lrdata/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Adobe Lightroom will auto regenerate this as needed -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="catalog.lrcat-journal" hasFileExtension="*" /> <!-- Adobe Lightroom -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="f" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="catalog.lrcat.lock" hasFileExtension="lock" /> <!-- Adobe Lightroom -->

</qvexclusions>)qv";

// Content of "qvexcluderules_editable.xml": up to its registry rules block,
const char kEditableRulesHead[] = R"qv(<?xml version="1.0" encoding="UTF-8" ?> 

<qvexclusions>

<!-- Editable Exclusions: You may edit this file.  WARNING: ONLY FOR ADVANCED USERS! -->
<!--                      To restore the defaults, remove this file (it will return).-->
<!--                                                                                 -->
<!-- Rule 1: All the excludefname_rule below are case insensitive.                   -->
<!--                                                                                 -->
<!-- Rule 2: a file must match ALL criteria on the line to be excluded from backup.  -->
<!--                                                                                 -->
<!-- Rule 3: An excludefname_rule must specify all criteria. Use "*" to skip criteria.-->
<!--                                                                                 -->
<!-- Rule 4: "skipFirstCharThenStartsWith" - is "*" or must be at least 4 chars long.-->
<!--                                                                                 -->
<!-- Rule 5: All rules apply to all attached volumes.  On Windows this means all     -->
<!--         rules are applied to C:\, D:\, E:\, etc.  On Mac, this means "/" and    -->
<!--         also /Volumes/externalUsbDrive/ and /Volumes/movies/, etc.              -->
<!--                                                                                 -->
<!-- List of valid osVers for windows: seven, eight, ten, eleven                     -->
<!--                                                                                 -->
<!-- List of valid osVers for mac: 10.9, 10.10, 10.11, 10.12, 10.13, 10.14, 10.15,   -->
<!--                               11, 12, 13                                        -->
<!--                                                                                 -->
<!-- "hasFileExtension" vs "endsWith" - a "file extension" in our context is         -->
<!--                                    strictly defined as the last period followed by-->
<!--                                    non-space simple ASCII characters and does not-->
<!--                                    contain forward slash (/) or back slash (\).  The "endsWith"-->
<!--                                    is more general, like it can have spaces and -->
<!--                                    include either slash.  The "hasFileExtension" is faster and-->
<!--                                    helps the code group together same file extensions so you-->
<!--                                    should always specify the hasFileExtension if possible.-->
<!--                                                                                 -->
<!-- Performance hints: always specify a "skipFirstCharThenStartsWith" if            -->
<!--                    possible, it is very fast and help prune 99% of files        -->
<!--                    from undergoing any more criteria checks.                    -->
<!--                    Internally, the code groups together many tests that have    -->
<!--                    identical startsWith and skipFirstCharThenStartsWith         -->
<!--                    so those comparisons are only done once (not once for each   -->
<!--                    excludefname_rule).  Next is specify an "hasFileExtension"   -->
<!--                    if possible, or if not then define "endsWith" which are      -->
<!--                    faster performance than the "contains_1" and "contains_2".   -->
<!--                                                                                 -->
<!-- On Win7 system, C:\Users\ lines account for 10 percent of                       -->
<!-- the lines in "per volume filelists" so that is a great prune                    -->
<!-- to get rid of 90% of the rest of the criteria.                                  -->

<!-- Below here is for Microsoft Windows systems (7, 8, 10, 11) -->
<!-- Below here is for Microsoft Windows systems (7, 8, 10, 11) -->
<!-- Below here is for Microsoft Windows systems (7, 8, 10, 11) -->
<!-- Below here is for Microsoft Windows systems (7, 8, 10, 11) -->

<!-- This block are the optional Windows excludes the customer is allowed to edit -->

<!-- This block is for Internet Explorer history and cache files -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\microsoft\windows\webcache\webcachev01.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\cookies\index.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\recent\index.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\userdata\index.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\feeds cache\index.dat" hasFileExtension="dat" />

<!-- This block is for temporary internet files and cookies, temp folders -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\local settings\temporary internet files\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\windows\temporary internet files\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\microsoft\windows\cookies\" contains_2="\appdata\" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\packages\microsoft" contains_2="\cookies\" doesNotContain="*" endsWith="*" hasFileExtension="txt" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="t" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="\cookies\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="txt" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="t" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="\local settings\temp\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\temp\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft\windows\history\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\MicrosoftEdge\SharedCacheContainers\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for Microsoft Cortana -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Packages\Microsoft.Windows.Cortana" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for temporary internet files and cookies, temp folders -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\local settings\temporary internet files\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\windows\temporary internet files\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\microsoft\windows\cookies\" contains_2="\appdata\" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\packages\microsoft" contains_2="\cookies\" doesNotContain="*" endsWith="*" hasFileExtension="txt" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="t" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="\cookies\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="txt" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="t" skipFirstCharThenStartsWith=":\Documents and Settings\" contains_1="\local settings\temp\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\temp\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\microsoft\windows\history\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />)qv";

// ... the registry rules block (a text of its own as well) ...
const char kRegistryRulesBlock[] = R"qv(

<!-- This block is to exclude the Windows registry file which is 8 GBytes and changes every second of every day and is part of "programs" that can be reinstalled -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\ntuser.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\ntuser.dat.log" hasFileExtension="log" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\ntuser.dat.log1" hasFileExtension="log1" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\ntuser.dat.log2" hasFileExtension="log2" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\microsoft\windows\usrclass.dat" hasFileExtension="dat" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\microsoft\windows\usrclass.dat.log1" hasFileExtension="log1" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\microsoft\windows\usrclass.dat.log2" hasFileExtension="log2" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\ntuser.dat" contains_2="*" doesNotContain="*" endsWith=".tm.blf" hasFileExtension="blf" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\usrclass.dat" contains_2="*" doesNotContain="*" endsWith=".tm.blf" hasFileExtension="blf" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\ntuser.ini" hasFileExtension="ini" />
)qv";

// ... and the rest of the editable text.
const char kEditableRulesTail[] = R"qv(
<!-- This block is for temporary Mozilla and Firefox files -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\mozilla\" contains_2="\cache\" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\local settings\application data\mozilla\" contains_2="\cache\" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for a web browser named "Flock" leaving temporary files around -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\flock\browser\profiles\" contains_2="\cache\" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\flock\browser\profiles\" contains_2="*" doesNotContain="*" endsWith="\urlclassifier3.sqlite" hasFileExtension="sqlite" />
<excludefname_rule plat="win" osVers="xp" ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="\flock\browser\profiles\" contains_2="\cache\" doesNotContain="*" endsWith="\urlclassifier3.sqlite" hasFileExtension="sqlite" />

<!-- This block is for temporary Google files -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\appdata\local\google\" contains_2="\appdata\local\google\chrome\user data" doesNotContain="bookmarks|shortcuts|preferences" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\local settings\application data\google\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for Apple programs running on Windows like iTunes, Safari, etc -->
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="\itunes\" contains_2="\itunes\itunes music\podcasts\" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="\itunes\" contains_2="\itunes\itunes media\podcasts\" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Below here is for Apple Laptop and Desktop Operating systems (OS X running on Macintosh) -->
<!-- Below here is for Apple Laptop and Desktop Operating systems (OS X running on Macintosh) -->
<!-- Below here is for Apple Laptop and Desktop Operating systems (OS X running on Macintosh) -->
<!-- Below here is for Apple Laptop and Desktop Operating systems (OS X running on Macintosh) -->

<!-- This block are the optional Apple OS X excludes the customer is allowed to edit -->
<!-- none specified here -->

<!-- Top level folders on OS X we absolutely do not want to back up because they contain executable software or temp files -->

<!-- Below here are rules that are VERY expensive to execute. No quick pruning of 90% of cases, forcing a lot of execution.  Try to reduce the number of these! -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/itunes/" contains_2="/itunes/itunes music/podcasts/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Quorvane doesn't backup podcasts -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/itunes/" contains_2="/itunes/itunes media/podcasts/" doesNotContain="*" endsWith="*" hasFileExtension="*" /> <!-- Quorvane doesn't backup podcasts -->

<!-- Below here is for Google apps like Chrome -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/google/chrome/" contains_2="/safe browsing" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/google/chrome/default" contains_2="/history" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/google/chrome/default" contains_2="/thumbnails" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/google/chrome/default" contains_2="/archived history" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Below here is for Firefox the web browser which caches things like: /Users/<login>/Library/Application Support/Firefox/Profiles/cvbqc0ko.default/cookies.txt -->
<excludefname_rule plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/firefox/" contains_2="/library/caches/firefox/profiles/" doesNotContain="bookmark" endsWith="*" hasFileExtension="*" />

</qvexclusions>)qv";

// Merge block "001".
const char kMergeBlock001[] = R"qv(

<!-- This block is all about various logging and diagnosis, added 11/17/2019 -->
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Storage Health\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Diagnosis\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Windows\DeviceMetadataCache\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Windows\Power Efficiency Diagnostics\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Windows\Caches\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Intel\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Network\Downloader\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Seagate\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\VIPRE Business Agent\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\PCDr\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\SupportAssist\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Microsoft\Windows\FileHistory\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\ConnectedDevicesPlatform\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for Windows Packages, added 11/17/2019 -->
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Packages\Microsoft.Windows.Cortana" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Packages\Microsoft.Windows.ContentDeliveryManager" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Packages\Microsoft.WindowsStore" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Packages\Microsoft.OneConnect" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Packages\microsoft.windowscommunicationsapps" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Packages\Microsoft.Windows.CloudExperienceHost" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Packages\" contains_2=".Netflix_" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Packages\Spotify" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for various application caches, added 4/16/2020 -->
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\Slack\Service Worker\CacheStorage\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for source code control and build temporary files, added 11/17/2019 -->
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="\.git\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="\.svn\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="\.gradle\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- This block is for Chrome browser, added 12/17/2019 -->
<excludefname_rule qvmergeblock="001" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\Users\" contains_1="\AppData\Local\Google\" contains_2="\AppData\Local\Google\Chrome\User Data" doesNotContain="Bookmarks|Shortcuts|Preferences" endsWith="*" hasFileExtension="*" />

<!-- Below here is for the Dropbox caches at ~/Dropbox/.dropbox.cache, added 12/18/2019 -->
<excludefname_rule qvmergeblock="001" plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/.dropbox/.dropbox" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="cache" />

<!-- Below here is Spotify at ~/Library/Application Support/Spotify, added 12/18/2019 -->
<excludefname_rule qvmergeblock="001" plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/spotify" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Below here is Slack at ~/Library/Application Support/Slack, added 12/18/2019 -->
<excludefname_rule qvmergeblock="001" plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/application support/slack" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- Below here is the rogue application loginhelper.app from under users home directories, added 12/18/2019 -->
<excludefname_rule qvmergeblock="001" plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="loginhelper" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="app" />

<!-- Below here is Safari caches, added 12/18/2019 -->
<excludefname_rule qvmergeblock="001" plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/Safari/" contains_2="/touch icons cache" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="001" plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/Safari/" contains_2="/favicon cache" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- end of merge block 001 -->
)qv";

// Merge block "002".
const char kMergeBlock002[] = R"qv(

<!-- This block is for Microsoft Store apps that can be downloaded and recreated so shouldn't be backed up, added 10/13/2020 -->
<excludefname_rule qvmergeblock="002" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Windows\AppRepository\Packages\" contains_2="ActivationStore.dat" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="002" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Windows\AppRepository\Packages\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="log" />

<!-- This block is for Docker -->
<excludefname_rule qvmergeblock="002" plat="mac" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="users/" contains_1="/library/containers/com.docker.docker/" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />
<excludefname_rule qvmergeblock="002" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\DockerDesktop\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- end of merge block 002 -->
)qv";

// Merge block "003".
const char kMergeBlock003[] = R"qv(

<!-- This block is for Microsoft Store apps that expand the range for all files on AppRepository/Packages, added 4/23/2021 -->
<excludefname_rule qvmergeblock="003" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith=":\ProgramData\" contains_1=":\ProgramData\Microsoft\Windows\AppRepository\Packages\" contains_2="*" doesNotContain="*" endsWith="*" hasFileExtension="*" />

<!-- end of merge block 003 -->
)qv";

// Merge block "004".
const char kMergeBlock004[] = R"qv(

<!-- This block is moving the exclusion for desktop.ini from mandatory to editable 11/29/2021 -->
<excludefname_rule qvmergeblock="004" plat="win" osVers="*"  ruleIsOptional="t" skipFirstCharThenStartsWith="*" contains_1="*" contains_2="*" doesNotContain="*" endsWith="\desktop.ini" hasFileExtension="ini" />

<!-- end of merge block 004 -->
)qv";

}  // namespace

// Gives out the mandatory text as one finished XML document: a single literal holds the
// declaration, the opening qvexclusions tag, the rules and the end tag, so nothing has to be
// joined. The text constants sit in an unnamed namespace and have internal linkage, so other
// source files reach them only through the four getters below. This one reads no state of the
// object; the result depends on the constant alone and is the same on each call.
bool QvInfoManager::GetBuiltInMandatoryExcludeRulesXml(QvString* output) {
    // A null output is accepted: the copy is skipped and the call still ends normally. The caller
    // owns the string and passes it in; the getter does not allocate one and does not keep the
    // pointer. Keep this test in front of the write, since it is the only thing that stops a null
    // pointer from being used here.
    if (output != nullptr) {
        // One Set delivers the whole document. The text is a raw literal because its Windows paths
        // are full of backslashes: in an ordinary literal the start of \ntuser.dat would turn into
        // a line feed and that of \thumbs.db into a tab. A rule added to the text must name all
        // six match criteria, with "*" for those not used. The start pattern needs at least four
        // characters, which "bin/" just meets with its slash, while "bin" would be one short.
        output->Set(kMandatoryRules);
    }
    // The result is true on both paths, with or without a string to fill, because copying a
    // constant has no failure that this code reports. A caller that needs to know whether it got
    // text has to look at the pointer it passed, not at this value. Of the rules handed out, all
    // but four carry ruleIsOptional "f"; the four marked "t" are Mac rules, for saved application
    // state, the two Apple TV photo caches and the Bitdefender application support folder.
    return true;
}

// Builds the editable document from three constants, as its middle part is also given out alone by
// GetBuiltInRegistryExcludeRulesXml. Keeping that part in one constant means both getters return
// the same registry rules, byte for byte, after an edit. In contrast to the mandatory text, each
// rule in the three parts is marked ruleIsOptional "t". None of them has a qvmergeblock attribute,
// so the rules of the numbered merge blocks are not part of this result as such; they come from
// GetBuiltInMergeableExcludeRulesXml.
bool QvInfoManager::GetBuiltInEditableExcludeRulesXml(QvString* output) {
    // The test covers all three steps together, so a null output skips the whole assembly, and a
    // given one receives all three parts. Do not move one of the appends out of this block: the
    // parts are only a well-formed document when all of them are there, since the first opens the
    // root element and the last closes it.
    if (output != nullptr) {
        // The head must come first, as it has the XML declaration, which may only stand at the
        // very start of a document, and the opening qvexclusions tag. It is put in with Set while
        // the other parts use Append, so the text starts here and grows from here. The head stops
        // directly after its last rule, without a line feed and without the end tag, and so it
        // cannot be used as a document on its own.
        output->Set(kEditableRulesHead);
        // The seams rely on the line feeds inside the constants. The head ends with none, and this
        // block starts with two: the first ends the head's last rule line, the second makes an
        // empty line before the registry comment. The block ends with one line feed and the tail
        // starts with another, which again gives one empty line. Trimming the block would still
        // leave valid XML, but the comment would follow the last rule on the same line and the
        // written file would differ.
        output->Append(kRegistryRulesBlock);
        // The tail must be last because it ends with the closing qvexclusions tag; a rule added
        // after it would be outside the root element and the XML would no longer be well formed.
        // It starts with more Windows rules and then goes on to the Mac ones. The "Below here"
        // banners only guide a human reader: which platform a rule is for is given by its own plat
        // attribute, so the place of a rule in the text does not decide that.
        output->Append(kEditableRulesTail);
    }
    // As in the mandatory getter, true is the only result and also comes back when output is null.
    // There is no partial result to report either, for the appends are not checked one by one. The
    // value therefore says nothing about which parts are in the string.
    return true;
}

bool GetBuiltInRegistryExcludeRulesXml(QvString* output) {
    // The same contract as in the other getters: null means that nothing is written, and a given
    // string stays the property of the caller. There is a single write behind the test, so the
    // string cannot be left with half a block by the steps shown here.
    if (output != nullptr) {
        // Nine of the ten rules want a path under :\Users\, and the last, for ntuser.ini, looks at
        // any path. Example by the rules in the text: for C:\Users\me\NTUSER.DAT the first
        // character is skipped, the rest starts with :\Users\, it ends with \ntuser.dat whatever
        // the case, and its extension is dat, so it is excluded. NTUSER.DAT.LOG1 has the extension
        // log1 and needs its own rule. The .tm.blf rules test the name with contains_1, because
        // other characters may stand between ntuser.dat and that ending.
        output->Set(kRegistryRulesBlock);
    }
    // True again on both paths. A fragment with no rules cannot come from here, because the
    // constant is fixed at build time; a caller that finds the string empty passed the wrong one
    // or did not pass it on, and this value will not tell it so.
    return true;
}

// Returns the four merge blocks in one string, in rising order of their numbers. Like the registry
// part, this is a fragment without declaration and root element, so its rules only become part of
// a document when they are put inside the qvexclusions element, ahead of the end tag. Each of the
// 38 rules carries the number of its block in a qvmergeblock attribute, and that attribute is what
// tells the blocks apart once they are joined. A further block needs a number of its own on each
// of its rules and an Append here.
bool GetBuiltInMergeableExcludeRulesXml(QvString* output) {
    // With a null output none of the four blocks is copied. With a real one all four are, whatever
    // an existing rule file may already contain: this getter does not look at any file and makes
    // no choice between blocks. Picking the blocks that are still needed is left to the code that
    // calls it.
    if (output != nullptr) {
        output->Set(kMergeBlock001);
        // Each block ends with one line feed and the next starts with two, so two empty lines
        // separate them here and the comment at the end of one block never runs into the next.
        // Block 002 has four rules. Its ActivationStore.dat test is a contains_2 and not an
        // endsWith, so in the Packages folder it takes ActivationStore.dat as well as a longer
        // name such as ActivationStore.dat.LOG1, whose extension is log1 and which the rule for
        // "log" would not match.
        output->Append(kMergeBlock002);
        output->Append(kMergeBlock003);
        // Block 004 is the only place in these texts with a rule for desktop.ini; neither the
        // mandatory nor the editable constants have one, so dropping this line would lose that
        // exclusion altogether. The backslash in front of the name makes it match the full file
        // name: D:\pics\Desktop.ini is excluded and D:\pics\mydesktop.ini is not. Compare the
        // pagefile.sys rule of the mandatory text, which has no backslash and so would also match
        // D:\old-pagefile.sys.
        output->Append(kMergeBlock004);
    }
    // The same fixed result as in the three getters above, also for a null output. It means that
    // the call is done and not that there is something to merge: the text is the same on each
    // call, so a caller has to work out from the block numbers whether its rule file lacks any of
    // it.
    return true;
}

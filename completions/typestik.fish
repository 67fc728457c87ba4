# fish completion for typestik: its options, the twelve letters, and for --catalog the catalogs
# (*.ORV, any case) without their extension, the folders on the way to them, and - for standard
# input.

function __typestik_catalogs
    set -l word (commandline -ct)
    set -l folder (string match -r '^.*/' -- $word; or echo '')
    for name in $folder*
        if test -d $name
            echo $name/
        else if string match -qi '*.orv' -- $name
            string sub -e -4 -- $name
        end
    end
    echo -\tstandard input
end

complete -c typestik -f
complete -c typestik -s c -l catalog -x -a '(__typestik_catalogs)' -d 'relabel the catalog NAME (.ORV is added)'
complete -c typestik -s l -l letter -x -a 'F T D G L O P N M S R Q' -d 'the type letter to stamp'
complete -c typestik -s o -l output -r -F -a '-\t"standard output"' -d 'write FILE instead of NEW.ORV'
complete -c typestik -l progress -d 'show how far the pass has come on standard error'
complete -c typestik -s h -l help -d 'show the help and exit'
complete -c typestik -s V -l version -d 'show the version and the licence and exit'

#!/usr/bin/perl
# Rewrites the installer-kind marker of a built program: the 24 fixed characters stay, the three-letter
# kind code becomes CODE. The program must hold exactly one marker.
#
#   perl scripts/set-installer-kind.pl PROGRAM CODE
use strict;
use warnings;

my ($file, $code) = @ARGV;
die "usage: set-installer-kind.pl PROGRAM CODE\n" unless defined $code;
die "set-installer-kind: unknown kind code \"$code\"\n" unless $code =~ /\A(?:DEB|RPM|APP|MSI|NSS)\z/;
open(my $in, '<:raw', $file) or die "set-installer-kind: $file: $!\n";
my $bytes = do { local $/; <$in> };
close $in;
my $count = () = $bytes =~ /__LUMETRA_INSTALLER_KIND[A-Z]{3}/g;
die "set-installer-kind: $file holds $count installer-kind markers, not one\n" unless $count == 1;
$bytes =~ s/(__LUMETRA_INSTALLER_KIND)[A-Z]{3}/$1$code/;
open(my $out, '+<:raw', $file) or die "set-installer-kind: $file: $!\n";
print {$out} $bytes or die "set-installer-kind: $file: $!\n";
close $out or die "set-installer-kind: $file: $!\n";
